#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/status.h"
#include "hostdata/host_table.h"

namespace quorbel {

// Why an edit of the host list would be refused, checked before the file
// is touched: the same rule as the add-host window (a dotted IPv4 address or an IPv6
// address, see isProbeableAddress).
Status checkNewHost(const std::string& name, const std::string& address);

// The rows to remove for "hosts remove KEY": those named KEY or, when no
// row has that name, those at address KEY.
std::vector<RowId> rowsMatching(const std::vector<IdentifiedRow>& rows, const std::string& key);

// What an edit did, for the operator.
struct HostListEdit {
    Status status = Status::success();
    std::string report;
};

// Reads the host list, refusing one that is unreadable or damaged (never
// written over), under the edit lock beside it, so two edits never
// interleave.
Status readHostList(const std::filesystem::path& hostListPath, std::vector<IdentifiedRow>& rows);
HostListEdit addHost(const std::filesystem::path& hostListPath, const std::string& name, const std::string& address);
HostListEdit removeHost(const std::filesystem::path& hostListPath, const std::string& key);
// Removes one row with exactly this name and address: the row an operator
// picked in a list, even when other rows share its name.
HostListEdit removeHostRow(const std::filesystem::path& hostListPath, const std::string& name,
                           const std::string& address);

// What became of asking the monitor of the files to read them again.
struct ReloadRequest {
    enum class Kind {
        Told,       // quorbeld got SIGHUP
        NoMonitor,  // nobody monitors the files: whoever starts next reads them
        NotTold,    // a monitor runs but could not be told (another program, no permission)
    };
    Kind kind = Kind::NoMonitor;
    std::string report;  // what was done, or why not, for the operator
};

// Tells the monitor of the host list's directory, when quorbeld is the one
// holding its lock, to read the files again (SIGHUP). `programName` names
// the asker in the lock file while it checks that nobody holds the lock.
ReloadRequest askMonitorToReload(const std::filesystem::path& hostListPath, const std::string& programName);

}  // namespace quorbel
