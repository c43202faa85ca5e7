#include "connection/start_decision.h"

#include "service_client/service_process.h"

namespace quorbel {
namespace {

// UTF-8 on every system, as the log and the windows take their texts.
std::string shownPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string showing(long pid) { return "Showing the state of quorbeld (pid " + std::to_string(pid) + ")"; }

// The lock file of `directory` is another user's (`owner`), which this
// user may not open: the system's table of locks tells who holds it. Never
// a monitor here beside theirs, even when nobody holds it now: their
// program may start at any moment and edit the same files.
DataDirectoryClaim claimOfOtherUsersLock(const std::filesystem::path& directory, unsigned owner,
                                         const Status& refused) {
    using Kind = DataDirectoryClaim::Kind;
    const std::optional<std::vector<long>> holders = lockFileHolders(directory);
    if (holders) {
        for (const long holder : *holders)
            if (isQuorbeldProcess(holder)) return {Kind::HeldByService, holder, refused.reason()};
        if (!holders->empty()) {
            Reason other = Reason::at(ReasonKind::LockHeldByOther, directory.string());
            other.number = holders->front();
            return {Kind::HeldByAnother, 0, std::move(other)};
        }
    }
    Reason othersLock = Reason::of(ReasonKind::LockOfOtherUser);
    othersLock.number = owner;
    Reason why = Reason::at(ReasonKind::CannotLock, (directory / kDataDirectoryLockFileName).string())
                     .because(std::move(othersLock));
    return {Kind::OfOtherUser, 0, std::move(why)};
}

}  // namespace

DataDirectoryClaim claimDataDirectory(DataDirectoryLock& lock, const std::filesystem::path& directory) {
    using Kind = DataDirectoryClaim::Kind;
    // A folder the operator cannot write is monitored all the same: its
    // lock is then taken in the runtime folder.
    const Status taken = lock.acquire(directory, "quorbel", LockFallback::UserRuntimeFolder);
    if (taken && lock.lockFile().parent_path() != directory) return {Kind::Taken, 0, {}, lock.lockFile()};
    if (taken) return {Kind::Taken, 0, {}};
    if (const std::optional<unsigned> owner = lock.lockFileOfOtherUser())
        return claimOfOtherUsersLock(directory, *owner, taken);
    if (!lock.heldElsewhere()) return {Kind::Failed, 0, taken.reason()};
    if (const std::optional<long> service = quorbeldNamedByLock(directory))
        return {Kind::HeldByService, *service, taken.reason()};
    return {Kind::HeldByAnother, 0, taken.reason()};
}

std::optional<long> quorbeldHoldingFiles(const std::filesystem::path& directory) {
    // Where the system says who holds the lock, that is the answer: the
    // lock file may be its owner's alone to read, and the pid it names may
    // be another process's by now.
    if (const std::optional<std::vector<long>> holders = lockFileHolders(directory)) {
        for (const long holder : *holders)
            if (isQuorbeldProcess(holder)) return holder;
        return std::nullopt;
    }
    const std::optional<long> named = quorbeldNamedByLock(directory);
    if (named && isQuorbeldProcess(*named)) return named;
    return std::nullopt;
}

StartDecision decideStart(const ServiceStateRead& service,
                          const std::function<DataDirectoryClaim()>& claimDataDirectory) {
    if (service.kind == ServiceStateRead::Kind::Running) return {StartMode::ServiceView, service.state.pid};
    const DataDirectoryClaim claim = claimDataDirectory();
    switch (claim.kind) {
        case DataDirectoryClaim::Kind::Taken:
            return {StartMode::OwnMonitor, 0, {}, service.reason, claim.lockElsewhere};
        case DataDirectoryClaim::Kind::HeldByService:
            return {StartMode::ServiceView, claim.servicePid, {}, service.reason};
        case DataDirectoryClaim::Kind::HeldByAnother:
        case DataDirectoryClaim::Kind::OfOtherUser:
            return {StartMode::AnotherMonitorRuns, 0, claim.reason};
        case DataDirectoryClaim::Kind::Failed: break;
    }
    return {StartMode::OwnMonitorUnlocked, 0, claim.reason};
}

std::string startLine(const StartDecision& decision) {
    switch (decision.mode) {
        case StartMode::ServiceView:
            // Seen in its state file, or only by the lock it holds on these files.
            if (!decision.noService) return showing(decision.servicePid) + "; not monitoring here";
            return showing(decision.servicePid) + ", which monitors these files; not monitoring here; " +
                   decision.noService->english();
        case StartMode::OwnMonitor:
            return "Monitoring here: " + (decision.noService ? decision.noService->english() : std::string()) +
                   (decision.lockElsewhere.empty()
                        ? ""
                        : "; the lock of these files is \"" + shownPath(decision.lockElsewhere) + "\"");
        case StartMode::AnotherMonitorRuns: return decision.reason.english();
        case StartMode::OwnMonitorUnlocked:
            return "Monitoring here without the lock of these files, so another program may monitor them too: " +
                   decision.reason.english();
    }
    return decision.reason.english();
}

}  // namespace quorbel
