#include "service_client/host_list_edit.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "common/file_descriptor.h"
#include "common/system_error.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/host_address.h"
#include "hostdata/host_list_store.h"
#include "service_client/service_process.h"

namespace quorbel {
namespace {

constexpr const char* kEditLockFileName = ".quorbel.edit.lock";

// Held for one edit: read, change, write.
Status lockForEdit(const std::filesystem::path& hostListPath, FileDescriptor& lock) {
    const std::filesystem::path path = hostListPath.parent_path() / kEditLockFileName;
    lock = FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!lock.valid())
        return Status::failure("cannot open the edit lock \"" + path.string() + "\": " + systemErrorText(errno));
    int result = 0;
    do result = ::flock(lock.get(), LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) return Status::failure("cannot lock \"" + path.string() + "\": " + systemErrorText(errno));
    return Status::success();
}

Status loadForEdit(HostListStore& store, HostTable& table) {
    const HostListLoad load = store.load(table);
    switch (load.state) {
        case HostListLoad::State::Missing:
        case HostListLoad::State::Loaded: return Status::success();
        case HostListLoad::State::Damaged:
            return Status::failure(load.message + "; not changed (the service keeps the rows before the damage)");
        case HostListLoad::State::Unreadable: return Status::failure(load.message + "; not changed");
    }
    return Status::failure("unknown state of the host list");
}

HostListEdit editHostList(const std::filesystem::path& hostListPath,
                          const std::function<HostListEdit(HostTable&)>& change) {
    FileDescriptor lock;
    if (Status locked = lockForEdit(hostListPath, lock); !locked) return {locked, ""};
    HostListStore store(hostListPath);
    HostTable table;
    if (Status loaded = loadForEdit(store, table); !loaded) return {loaded, ""};
    HostListEdit edit = change(table);
    if (!edit.status) return edit;
    if (Status saved = store.save(table); !saved) return {saved, ""};
    return edit;
}

}  // namespace

Status checkNewHost(const std::string& name, const std::string& address) {
    if (name.find_first_of("\r\n") != std::string::npos) return Status::failure("a host name is one line");
    if (!isProbeableAddress(address))
        return Status::failure("\"" + address +
                               "\" is neither a dotted IPv4 address nor an IPv6 address (e.g. 192.0.2.1, 2001:db8::1; "
                               "link-local, IPv4-mapped and zoned ones excluded)");
    return Status::success();
}

std::vector<RowId> rowsMatching(const std::vector<IdentifiedRow>& rows, const std::string& key) {
    std::vector<RowId> byName;
    std::vector<RowId> byAddress;
    for (const IdentifiedRow& entry : rows) {
        if (entry.row.name == key) byName.push_back(entry.id);
        if (entry.row.address == key) byAddress.push_back(entry.id);
    }
    return byName.empty() ? byAddress : byName;
}

Status readHostList(const std::filesystem::path& hostListPath, std::vector<IdentifiedRow>& rows) {
    HostListStore store(hostListPath);
    HostTable table;
    const HostListLoad load = store.load(table);
    if (load.state == HostListLoad::State::Damaged || load.state == HostListLoad::State::Unreadable)
        return Status::failure(load.message);
    rows = table.snapshot();
    return Status::success();
}

HostListEdit addHost(const std::filesystem::path& hostListPath, const std::string& name, const std::string& address) {
    if (Status valid = checkNewHost(name, address); !valid) return {valid, ""};
    return editHostList(hostListPath, [&](HostTable& table) {
        HostRow row;
        row.name = name;
        row.address = address;
        row.state = RowState::NotProbed;
        table.appendRow(std::move(row));
        return HostListEdit{Status::success(), "added \"" + name + "\" (" + address + ")"};
    });
}

HostListEdit removeHost(const std::filesystem::path& hostListPath, const std::string& key) {
    return editHostList(hostListPath, [&](HostTable& table) {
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
        for (const IdentifiedRow& entry : table.snapshot()) {
            if (entry.row.name != name || entry.row.address != address) continue;
            if (const std::optional<int> index = table.rowIndex(entry.id)) table.deleteRow(*index);
            return HostListEdit{Status::success(), "removed \"" + name + "\" (" + address + ")"};
        }
        return HostListEdit{
            Status::failure("\"" + name + "\" (" + address + ") is no longer in \"" + hostListPath.string() + "\""),
            ""};
    });
}

ReloadRequest askMonitorToReload(const std::filesystem::path& hostListPath, const std::string& programName) {
    using Kind = ReloadRequest::Kind;
    DataDirectoryLock lock;
    const std::filesystem::path directory = hostListPath.parent_path();
    const Status acquired = lock.acquire(directory, programName);
    if (acquired) return {Kind::NoMonitor, "no service monitors these files; it reads them when it starts"};
    if (!lock.heldElsewhere())
        return {Kind::NotTold, "cannot tell whether a service monitors these files: " + acquired.message()};
    const std::optional<long> pid = quorbeldNamedByLock(directory);
    if (!pid) {
        const std::string holder = lockHolderLine(directory);
        return {Kind::NotTold, "these files are monitored by " + (holder.empty() ? "another program" : holder) +
                                   ", which reads them again only when restarted"};
    }
    const std::string service = "quorbeld (pid " + std::to_string(*pid) + ")";
    // SIGHUP ends a program that does not expect it.
    if (!isServiceProcess(*pid, ServiceProcessCheck::NamedQuorbeld))
        return {Kind::NotTold, "the lock names " + service + ", but that process is not quorbeld"};
    if (::kill(static_cast<pid_t>(*pid), SIGHUP) != 0)
        return {Kind::NotTold, "cannot tell " + service + " to reload: " + systemErrorText(errno)};
    return {Kind::Told, service + " told to read the host list again"};
}

}  // namespace quorbel
