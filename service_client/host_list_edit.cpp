/*
 * Edits the host list and, after an edit, asks a running quorbeld to read its files again. Each
 * add or remove goes through editHostList, which takes the edit lock beside the list, loads the
 * list, applies a change to the in-memory table and saves only when that change succeeds.
 * Addresses are compared as text or as parsed IPv6 bytes, both when a duplicate is refused and
 * when duplicates are reported. askMonitorToReload goes from the holder of the list directory's
 * lock, through the service's published state, to a reload request, and sends it only to a process
 * it has just checked is quorbeld.
 */
#include "service_client/host_list_edit.h"

#include <cstring>
#include <functional>
#include <system_error>

#include "common/file_descriptor.h"
#include "common/utf8_path.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/host_address.h"
#include "hostdata/host_list_store.h"
#include "hostdata/lock_holder_text.h"
#include "service_client/client_system.h"
#include "service_client/service_process.h"
#include "service_client/service_state_read.h"

namespace quorbel {
namespace {

// A missing list lets the edit start from the table as loaded, so the first add can create the
// file. A damaged or unreadable list is refused, so the save after it never writes over that file.
Status loadForEdit(HostListStore& store, HostTable& table) {
    const HostListLoad load = store.load(table);
    switch (load.state) {
        case HostListLoad::State::Missing:
        case HostListLoad::State::Loaded: return Status::success();
        case HostListLoad::State::Damaged:
            return Status::failure(Reason::of(ReasonKind::HostListDamagedNotChanged).because(load.reason));
        case HostListLoad::State::Unreadable:
            return Status::failure(Reason::of(ReasonKind::HostListUnreadableNotChanged).because(load.reason));
    }
    // Reached only if load.state holds a value outside the four enumerators handled above.
    return Status::failure("unknown state of the host list");
}

// `lock` stays held until this returns, so the load, change and save of one edit never interleave
// with another edit's. A failed change returns its own status and nothing is saved. A failed save
// returns the save's status, and the change's report is dropped.
HostListEdit editHostList(const std::filesystem::path& hostListPath,
                          const std::function<HostListEdit(HostTable&)>& change) {
    FileDescriptor lock;
    if (Status locked = lockForEdit(hostListPath, lock); !locked) return {locked, ""};
    HostListStore store(hostListPath);
    HostTable table;
    if (Status loaded = loadForEdit(store, table); !loaded) return {loaded, ""};
    // The change works on the loaded table; its report reaches the caller only if the save below
    // succeeds.
    HostListEdit edit = change(table);
    if (!edit.status) return edit;
    if (Status saved = store.save(table); !saved) return {saved, ""};
    return edit;
}

}  // namespace

// equivalent needs both files to exist, so it fails for a file not yet written. Both paths are
// then made weakly canonical, which resolves the part that exists and keeps the rest as written,
// and the results are compared. Any error in either call gives false.
bool sameFile(const std::filesystem::path& first, const std::filesystem::path& second) {
    std::error_code error;
    if (std::filesystem::equivalent(first, second, error)) return true;
    const std::filesystem::path firstPath = std::filesystem::weakly_canonical(first, error);
    if (error) return false;
    const std::filesystem::path secondPath = std::filesystem::weakly_canonical(second, error);
    return !error && firstPath == secondPath;
}

Status checkNewHost(const std::string& name, const std::string& address) {
    if (name.find_first_of("\r\n") != std::string::npos)
        return Status::failure(Reason::of(ReasonKind::HostNameHasLineBreak));
    if (!isProbeableAddress(address)) {
        // The refused address text goes into `other` so the message can show it.
        Reason refused = Reason::of(ReasonKind::NotAProbeableAddress);
        refused.other = address;
        return Status::failure(std::move(refused));
    }
    return Status::success();
}

// Text equality comes first. Otherwise both must parse as IPv6 and have equal bytes, so "::1"
// matches "0:0:0:0:0:0:0:1". Two IPv4 texts that differ never match, and neither do an IPv4 and an
// IPv6 address.
bool sameAddress(const std::string& first, const std::string& second) {
    if (first == second) return true;
    unsigned char firstAddress[16] = {};
    unsigned char secondAddress[16] = {};
    return parseIpv6Address(first, firstAddress) && parseIpv6Address(second, secondAddress) &&
           std::memcmp(firstAddress, secondAddress, sizeof firstAddress) == 0;
}

// Each row is compared with every later row not yet reported. Rows joined to a group are marked so
// they never start a group of their own, and rows with an empty address start none. Example: rows
// 1, 3 and 4 sharing one address give a single line naming hosts 1, 3 and 4 (1-based).
std::vector<std::string> duplicateAddresses(const std::vector<IdentifiedRow>& rows) {
    std::vector<std::string> lines;
    std::vector<bool> reported(rows.size(), false);
    for (std::size_t first = 0; first < rows.size(); ++first) {
        if (reported[first] || rows[first].row.address.empty()) continue;
        std::string holders = "host " + std::to_string(first + 1) + " (\"" + rows[first].row.name + "\")";
        bool repeated = false;
        for (std::size_t other = first + 1; other < rows.size(); ++other) {
            if (reported[other] || !sameAddress(rows[first].row.address, rows[other].row.address)) continue;
            reported[other] = repeated = true;
            holders += ", host " + std::to_string(other + 1) + " (\"" + rows[other].row.name + "\")";
        }
        if (repeated)
            lines.push_back("\"" + rows[first].row.address + "\" is listed more than once: " + holders +
                            "; it is probed and counted once for each");
    }
    return lines;
}

// Name matches win over address matches. With key "web", rows named "web" are chosen even if
// another row's address is "web"; address matches count only when no name matches. Both compare
// exact text, unlike sameAddress.
std::vector<RowId> rowsMatching(const std::vector<IdentifiedRow>& rows, const std::string& key) {
    std::vector<RowId> byName;
    std::vector<RowId> byAddress;
    for (const IdentifiedRow& entry : rows) {
        if (entry.row.name == key) byName.push_back(entry.id);
        if (entry.row.address == key) byAddress.push_back(entry.id);
    }
    return byName.empty() ? byAddress : byName;
}

Result<std::vector<IdentifiedRow>> readHostList(const std::filesystem::path& hostListPath) {
    HostListStore store(hostListPath);
    HostTable table;
    const HostListLoad load = store.load(table);
    if (load.failed()) return Result<std::vector<IdentifiedRow>>::failure(load.reason);
    return table.snapshot();
}

// The name and address are checked before the lock is taken, so an invalid entry never touches the
// file. Duplicates are found with sameAddress, so another spelling of a listed IPv6 address is
// refused too. The reason carries the 1-based row number and that row's name.
HostListEdit addHost(const std::filesystem::path& hostListPath, const std::string& name, const std::string& address) {
    if (Status valid = checkNewHost(name, address); !valid) return {valid, ""};
    return editHostList(hostListPath, [&](HostTable& table) {
        const std::vector<IdentifiedRow> rows = table.snapshot();
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (!sameAddress(rows[index].row.address, address)) continue;
            Reason listed = Reason::of(ReasonKind::AlreadyListed);
            listed.other = address;
            listed.number = static_cast<long long>(index + 1);
            listed.text = rows[index].row.name;
            return HostListEdit{Status::failure(std::move(listed)), ""};
        }
        HostRow row;
        row.name = name;
        row.address = address;
        // A new row starts as NotProbed and is appended at the end.
        row.state = RowState::NotProbed;
        table.appendRow(std::move(row));
        return HostListEdit{Status::success(), "added \"" + name + "\" (" + address + ")"};
    });
}

HostListEdit removeHost(const std::filesystem::path& hostListPath, const std::string& key) {
    return editHostList(hostListPath, [&](HostTable& table) {
        // IDs are collected from a snapshot, and each is mapped back to its current index just
        // before deletion, because every deletion shifts the indices of the rows after it.
        const std::vector<RowId> matching = rowsMatching(table.snapshot(), key);
        if (matching.empty())
            return HostListEdit{Status::failure("no host named \"" + key + "\" or at that address"), ""};
        for (const RowId id : matching)
            if (const std::optional<int> index = table.rowIndex(id)) table.deleteRow(*index);
        return HostListEdit{Status::success(),
                            "removed " + std::to_string(matching.size()) + " host(s) matching \"" + key + "\""};
    });
}

HostListEdit removeHostRow(const std::filesystem::path& hostListPath, const std::string& name,
                           const std::string& address) {
    return editHostList(hostListPath, [&](HostTable& table) {
        // Only the first row matching both name and address is removed, even when the list holds
        // that pair more than once.
        for (const IdentifiedRow& entry : table.snapshot()) {
            if (entry.row.name != name || entry.row.address != address) continue;
            if (const std::optional<int> index = table.rowIndex(entry.id)) table.deleteRow(*index);
            return HostListEdit{Status::success(), "removed \"" + name + "\" (" + address + ")"};
        }
        // No row had both the name and the address; the reason names the list's path, the name and
        // the address.
        Reason gone = Reason::at(ReasonKind::NoLongerListed, pathText(hostListPath));
        gone.text = name;
        gone.other = address;
        return HostListEdit{Status::failure(std::move(gone)), ""};
    });
}

std::string reloadReport(const ReloadRequest& request) {
    // NotTold carries a reason instead of a report, so its English text stands in for the report.
    return request.kind == ReloadRequest::Kind::NotTold ? request.reason.english() : request.report;
}

// The checks run in this order: probe the directory lock without taking it; read the pid its
// holder line names; require published state that is Running with that same pid; require the
// edited file to be one of that service's two files; check that the pid is still a quorbeld
// process; then tell it. A failed check returns NotTold, or NoMonitor where no service runs on
// these files.
ReloadRequest askMonitorToReload(const std::filesystem::path& editedFile, const std::filesystem::path& hostListPath,
                                 const std::filesystem::path& stateDirectory) {
    using Kind = ReloadRequest::Kind;
    const auto notTold = [](Reason why) { return ReloadRequest{Kind::NotTold, {}, std::move(why)}; };
    const std::filesystem::path directory = hostListPath.parent_path();
    const LockProbe probe = probeMonitorLock(directory);
    switch (probe.kind) {
        case LockProbe::Kind::Free:
            return {Kind::NoMonitor, "no service monitors these files; it reads them when it starts", {}};
        case LockProbe::Kind::Unknown: return notTold(Reason::of(ReasonKind::CannotTellMonitored).because(probe.reason));
        case LockProbe::Kind::Held: break;
    }
    const std::optional<long> pid = quorbeldNamedBy(probe.holder);
    // The lock is held, but its holder line is not quorbeld's, so no pid is known to tell.
    if (!pid) return notTold(lock_holder::namingHolder(Reason::of(ReasonKind::MonitoredUntilRestart), probe.holder));
    const std::string service = "quorbeld (pid " + std::to_string(*pid) + ")";
    const ServiceStateRead read = readServiceState(stateDirectory);
    // The state must name the lock's pid; otherwise the file paths it gives could belong to a
    // different run.
    if (read.kind != ServiceStateRead::Kind::Running || read.state.pid != *pid) {
        Reason noState = Reason::at(ReasonKind::ServicePublishesNoState, pathText(directory));
        noState.number = *pid;
        noState.other = pathText(stateDirectory);
        return notTold(std::move(noState));
    }
    const ServiceFiles files = serviceFiles(read.state);
    // An edit of either the settings or the host list needs the reload, so the edited file is
    // compared with both.
    if (!sameFile(editedFile, files.settingsPath) && !sameFile(editedFile, files.hostListPath)) {
        return {Kind::NoMonitor,
                "no service runs on these files (" + service + " runs on \"" + pathText(files.settingsPath) +
                    "\" and \"" + pathText(files.hostListPath) + "\"); they are read when a service starts on them",
                {}};
    }
    // SIGHUP ends a program that does not expect it.
    Reason aboutService = Reason::of(ReasonKind::LockNamesNonQuorbeld);
    aboutService.number = *pid;
    // The process is checked as late as possible, just before it is told.
    if (!isQuorbeldProcess(*pid)) return notTold(std::move(aboutService));
    if (Status told = tellQuorbeldToReload(*pid); !told) {
        // The same reason is reused with only its kind changed, so it still carries the pid.
        aboutService.kind = ReasonKind::CannotTellToReload;
        return notTold(std::move(aboutService.because(told.reason())));
    }
    return {Kind::Told, service + " told to read the host list again", {}};
}

}  // namespace quorbel
