/*
 * Decides whether an operator's command may start: the settings file must pass the trust check,
 * then the command line must resolve, then its task file must pass. Each trust refusal carries a
 * reason naming who may change such files.
 */
#include "shutdown/command_line.h"
#include "shutdown/command_line_task_runner.h"

namespace quorbel {

Status taskFileDistrusted(std::string_view role, const Status& trust) {
    // The notify command and the pre-shutdown task get different reason kinds, chosen by role.
    Reason reason =
        Reason::of(role == kNotifyCommandRole ? ReasonKind::NotifyCommandChangeable : ReasonKind::TaskChangeable)
            .because(trust.reason());
    reason.other = trustedChangers();
    return Status::failure(std::move(reason));
}

Status checkTaskCanStart(const std::string& commandLine, const std::filesystem::path& settingsFile,
                         const FileTrust& trust, std::string_view role) {
    // The settings file comes first: a command from a changeable settings file is refused before
    // it is even resolved.
    if (Status trusted = trust.check(settingsFile); !trusted) {
        Reason reason = Reason::of(ReasonKind::SettingsChangeable).because(trusted.reason());
        reason.other = trustedChangers();
        return Status::failure(std::move(reason));
    }
    StartCommand command;
    if (Status resolved = resolveCommandLine(commandLine, command); !resolved) return resolved;
    if (Status trusted = trust.check(command.taskFile); !trusted) return taskFileDistrusted(role, trusted);
    return Status::success();
}

}  // namespace quorbel
