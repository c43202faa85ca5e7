#include "service_client/settings_edit.h"

#include <string_view>
#include <vector>

#include "common/utf8_path.h"
#include "hostdata/settings_store.h"
#include "service_client/client_system.h"
#include "service_client/host_list_edit.h"
#include "service_client/service_process.h"
#include "service_client/service_state_read.h"

namespace quorbel {
namespace {

// A monitor runs on the files, but what it keeps in force cannot be seen:
// an edit may go ahead only on a file that already sets every decisive key,
// which the edit then leaves as they are.
Status unseenMonitor(const std::filesystem::path& settingsPath) {
    const SettingsRead read = SettingsStore(settingsPath).read();
    // A file that cannot be read is refused by the save itself, saying why.
    if (read.state == SettingsRead::State::Unreadable) return Status::success();
    const std::vector<std::string_view> unset = keysNotAmong(settings::kDecisiveKeys, read.keysSet);
    if (unset.empty()) return Status::success();
    Reason refused = Reason::at(ReasonKind::SettingsHeldInForce, pathText(settingsPath));
    refused.text = keyListText(unset);
    return Status::failure(std::move(refused));
}

}  // namespace

Status checkSettingsEditable(const std::filesystem::path& settingsPath, const Reason& problem) {
    if (problem.english().empty()) return Status::success();
    return Status::failure(Reason::at(ReasonKind::SettingsHeldInForce, pathText(settingsPath)).because(problem));
}

Status checkSettingsEditable(const std::filesystem::path& settingsPath, const std::filesystem::path& hostListPath,
                             const std::filesystem::path& stateDirectory) {
    const ServiceStateRead read = readServiceState(stateDirectory);
    if (read.kind == ServiceStateRead::Kind::Running && sameFile(settingsPath, serviceFiles(read.state).settingsPath)) {
        return checkSettingsEditable(settingsPath, read.state.settingsProblem);
    }
    const LockProbe probe = probeMonitorLock(hostListPath.parent_path());
    switch (probe.kind) {
        case LockProbe::Kind::Free: return Status::success();
        case LockProbe::Kind::Unknown: return unseenMonitor(settingsPath);
        case LockProbe::Kind::Held: break;
    }
    // A quorbeld whose state names other files runs on none of these.
    const std::optional<long> pid = quorbeldNamedBy(probe.holder);
    if (pid && read.kind == ServiceStateRead::Kind::Running && read.state.pid == *pid) return Status::success();
    return unseenMonitor(settingsPath);
}

}  // namespace quorbel
