#include "service_client/service_state_read.h"

#include "hostdata/atomic_file.h"

namespace quorbel {

ServiceStateRead readServiceState(const std::filesystem::path& stateDirectory) {
    ServiceStateRead result;
    const std::filesystem::path path = stateDirectory / kStateFileName;
    FileRead file = readWholeFile(path);
    if (file.state == FileState::Missing) {
        result.message = "quorbeld is not running (no \"" + path.string() + "\")";
        return result;
    }
    if (file.state == FileState::Unreadable) {
        result.kind = ServiceStateRead::Kind::Unreadable;
        result.message = "cannot read \"" + path.string() + "\": " + file.error;
        return result;
    }
    std::string error;
    std::optional<PublishedState> state = decodePublishedState(file.bytes, error);
    if (!state) {
        result.kind = ServiceStateRead::Kind::Unreadable;
        result.message = "\"" + path.string() + "\" is not a state quorbeld wrote: " + error;
        return result;
    }
    const std::string writer = "quorbeld (pid " + std::to_string(state->pid) + ") of \"" + path.string() + "\"";
    const ServiceLiveness liveness = serviceLiveness(*state);
    switch (liveness.kind) {
        case ServiceLiveness::Kind::Gone:
            result.message = "quorbeld is not running (" + writer + " is gone: " + liveness.reason + ")";
            return result;
        case ServiceLiveness::Kind::Unknown:
            result.kind = ServiceStateRead::Kind::Unreadable;
            result.message = "cannot tell whether " + writer + " runs: " + liveness.reason;
            return result;
        case ServiceLiveness::Kind::Live: break;
    }
    result.kind = ServiceStateRead::Kind::Running;
    result.text = std::move(file.bytes);
    result.state = std::move(*state);
    return result;
}

ServiceFiles serviceFiles(const PublishedState& state) {
    return {state.settingsPath.empty() ? kDefaultSettingsPath : state.settingsPath,
            state.hostListPath.empty() ? kDefaultHostListPath : state.hostListPath};
}

}  // namespace quorbel
