#include <sys/stat.h>

#include <algorithm>

#include "hostdata/data_directory_lock.h"
#include "hostdata/lock_holder_text.h"
#include "service_client/service_process.h"
#include "service_client/service_state_read.h"

namespace quorbel {
namespace {

ServiceLiveness notLive(ServiceLiveness::Kind kind, Reason why) { return ServiceLiveness{kind, std::move(why)}; }

Reason notQuorbeld(long pid) {
    Reason reason = Reason::of(ReasonKind::NotQuorbeldProcess);
    reason.number = pid;
    return reason;
}

// For a user other than the lock's owner, who may not open the lock file
// (nobody else may, or they could hold it): the system's table of locks
// names the process that holds it, and that process must be the quorbeld
// the state names, running as the lock's owner. A pid alone could be
// another process's by now.
ServiceLiveness seenFromOutside(const PublishedState& state, const std::filesystem::path& directory, unsigned owner,
                                const Reason& unopened) {
    const std::filesystem::path lockFile = directory / kDataDirectoryLockFileName;
    struct stat entry {};
    const std::optional<std::string> table = lockTable();
    if (::lstat(lockFile.c_str(), &entry) != 0 || !table) return notLive(ServiceLiveness::Kind::Unknown, unopened);
    const std::vector<long> holders = exclusiveFlockHolders(*table, entry.st_ino);
    const bool runs = isQuorbeldProcess(state.pid) && processOwner(state.pid) == owner;
    if (std::find(holders.begin(), holders.end(), state.pid) != holders.end()) {
        if (runs) return {ServiceLiveness::Kind::Live, {}};
        return notLive(ServiceLiveness::Kind::Gone, notQuorbeld(state.pid));
    }
    if (!holders.empty()) {
        Reason other = Reason::at(ReasonKind::LockHeldByOther, directory.string());
        other.number = holders.front();
        return notLive(ServiceLiveness::Kind::Gone, std::move(other));
    }
    if (!runs) return notLive(ServiceLiveness::Kind::Gone, notQuorbeld(state.pid));
    // A quorbeld runs at that pid, but the table does not show its lock
    // (another pid namespace): that is no proof either way.
    Reason unseen = Reason::at(ReasonKind::LockUnseen, lockFile.string());
    unseen.number = state.pid;
    return notLive(ServiceLiveness::Kind::Unknown,
                   Reason::at(ReasonKind::CannotTellLocked, lockFile.string()).because(std::move(unseen)));
}

}  // namespace

ServiceLiveness serviceLiveness(const PublishedState& state) {
    const std::filesystem::path directory = serviceFiles(state).hostListPath.parent_path();
    const LockProbe probe = probeDataDirectoryLock(directory);
    switch (probe.kind) {
        case LockProbe::Kind::Unknown:
            if (probe.onlyOwnerOpens) return seenFromOutside(state, directory, *probe.onlyOwnerOpens, probe.reason);
            return notLive(ServiceLiveness::Kind::Unknown, probe.reason);
        case LockProbe::Kind::Free:
            return notLive(ServiceLiveness::Kind::Gone, Reason::at(ReasonKind::LockFree, directory.string()));
        case LockProbe::Kind::Held: break;
    }
    if (quorbeldNamedBy(probe.holder) == state.pid) return {ServiceLiveness::Kind::Live, {}};
    return notLive(
        ServiceLiveness::Kind::Gone,
        lock_holder::namingHolder(Reason::at(ReasonKind::LockHeldByOther, directory.string()), probe.holder));
}

}  // namespace quorbel
