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

// Whether two address cells name the same host: the same text, or the same
// IPv6 address written two ways (2001:db8::1, 2001:DB8:0::1).
bool sameAddress(const std::string& first, const std::string& second);

// One line per address that more than one row holds, naming the rows (by
// 1-based number and name): a host listed twice is probed twice and counted
// twice towards the all-hosts rule.
std::vector<std::string> duplicateAddresses(const std::vector<IdentifiedRow>& rows);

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
Result<std::vector<IdentifiedRow>> readHostList(const std::filesystem::path& hostListPath);
// Refuses an address the list already holds, naming the row that holds it.
HostListEdit addHost(const std::filesystem::path& hostListPath, const std::string& name, const std::string& address);
HostListEdit removeHost(const std::filesystem::path& hostListPath, const std::string& key);
// Removes one row with exactly this name and address: the row an operator
// picked in a list, even when other rows share its name.
HostListEdit removeHostRow(const std::filesystem::path& hostListPath, const std::string& name,
                           const std::string& address);

// The same file, however the two paths spell it; a file that does not
// exist yet is compared by its would-be path.
bool sameFile(const std::filesystem::path& first, const std::filesystem::path& second);

// What became of asking the monitor of the files to read them again.
struct ReloadRequest {
    enum class Kind {
        Told,       // quorbeld got SIGHUP
        NoMonitor,  // nobody monitors the files: whoever starts next reads them
        NotTold,    // a monitor runs but could not be told (another program, no permission)
    };
    Kind kind = Kind::NoMonitor;
    std::string report;  // Told, NoMonitor: what was done, for the operator
    Reason reason{};     // NotTold: why not
};

// What was done, or why not, in English.
std::string reloadReport(const ReloadRequest& request);

// After `editedFile` was changed: tells quorbeld to read its files again
// (SIGHUP) when it runs on that file. Who monitors the files is who holds
// the lock of the host list's directory, looked at without taking it (a
// service starting at that moment must not find it taken); which files
// quorbeld runs on, its state in `stateDirectory` says. A quorbeld on other
// files in the same directory is not told: no service runs on these.
ReloadRequest askMonitorToReload(const std::filesystem::path& editedFile, const std::filesystem::path& hostListPath,
                                 const std::filesystem::path& stateDirectory);

}  // namespace quorbel
