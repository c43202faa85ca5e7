#include "service_client/service_state_read.h"

#include "common/utf8_path.h"
#include "hostdata/atomic_file.h"

namespace quorbel {

namespace {

// The most of a state file read: 20 000 hosts with their last outcomes take
// a few megabytes. Only quorbeld writes it, in a folder of its own; a
// larger one is refused as unreadable, never read into the window's memory.
constexpr std::uint64_t kStateFileLimit = std::uint64_t{64} << 20;

ServiceStateRead notRunning(ServiceStateRead::Kind kind, Reason why) {
    ServiceStateRead result;
    result.kind = kind;
    result.reason = std::move(why);
    return result;
}

Reason aboutWriter(ReasonKind kind, const std::filesystem::path& path, long long pid, Reason cause) {
    Reason reason = Reason::at(kind, pathText(path)).because(std::move(cause));
    reason.number = pid;
    return reason;
}

}  // namespace

ServiceStateRead readServiceState(const std::filesystem::path& stateDirectory) {
    ServiceStateRead result;
    const std::filesystem::path path = stateDirectory / kStateFileName;
    // quorbeld replaces its state file whole, never by a link: a link there
    // was planted by someone, and what it names is not read.
    std::error_code linkError;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, linkError))) {
        Reason planted = Reason::at(ReasonKind::NotAServiceState, pathText(path));
        planted.text = "a symbolic link";
        return notRunning(ServiceStateRead::Kind::Unreadable, std::move(planted));
    }
    FileRead file = readWholeFile(path, kStateFileLimit);
    if (file.state == FileState::Missing)
        return notRunning(ServiceStateRead::Kind::NoService, Reason::at(ReasonKind::NoStateFile, pathText(path)));
    if (file.state == FileState::Unreadable)
        return notRunning(ServiceStateRead::Kind::Unreadable,
                          Reason::at(ReasonKind::CannotRead, pathText(path)).because(file.reason));
    std::string error;
    std::optional<PublishedState> state = decodePublishedState(file.bytes, error);
    if (!state) {
        Reason notState = Reason::at(ReasonKind::NotAServiceState, pathText(path));
        notState.text = error;
        return notRunning(ServiceStateRead::Kind::Unreadable, std::move(notState));
    }
    const ServiceLiveness liveness = serviceLiveness(*state);
    switch (liveness.kind) {
        case ServiceLiveness::Kind::Gone:
            return notRunning(ServiceStateRead::Kind::NoService,
                              aboutWriter(ReasonKind::ServiceGone, path, state->pid, liveness.reason));
        case ServiceLiveness::Kind::Unknown:
            return notRunning(ServiceStateRead::Kind::Unreadable,
                              aboutWriter(ReasonKind::CannotTellServiceRuns, path, state->pid, liveness.reason));
        case ServiceLiveness::Kind::Live: break;
    }
    result.kind = ServiceStateRead::Kind::Running;
    result.text = std::move(file.bytes);
    result.state = std::move(*state);
    return result;
}

ServiceFiles serviceFiles(const PublishedState& state) {
    return {pathFromUtf8(state.settingsPath.empty() ? kDefaultSettingsPath : state.settingsPath),
            pathFromUtf8(state.hostListPath.empty() ? kDefaultHostListPath : state.hostListPath)};
}

}  // namespace quorbel
