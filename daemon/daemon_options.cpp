#include "daemon/daemon_options.h"

#include <optional>

#include "common/option_value.h"

namespace quorbel {
namespace {

DaemonCommand invalid(std::string error) {
    DaemonCommand command;
    command.kind = DaemonCommand::Kind::Invalid;
    command.error = std::move(error);
    return command;
}

}  // namespace

DaemonCommand parseDaemonCommand(const std::vector<std::string>& arguments) {
    DaemonCommand command;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        std::string error;
        if (argument == "--help" || argument == "-h") {
            command.kind = DaemonCommand::Kind::ShowHelp;
        } else if (argument == "--version") {
            command.kind = DaemonCommand::Kind::ShowVersion;
        } else if (argument == "--dry-run") {
            command.options.shutdownCalls = ShutdownCalls::DryRun;
        } else if (auto settings = optionValue("--config", arguments, index, error)) {
            command.options.settingsPath = *settings;
        } else if (auto hosts = optionValue("--hosts", arguments, index, error)) {
            command.options.hostListPath = *hosts;
        } else if (auto stateDirectory = optionValue("--state-dir", arguments, index, error)) {
            command.options.stateDirectory = *stateDirectory;
        } else {
            return invalid(error.empty() ? "unknown option \"" + argument + "\"" : error);
        }
        if (command.options.settingsPath.empty() || command.options.hostListPath.empty() ||
            command.options.stateDirectory.empty())
            return invalid("an empty path is no file");
    }
    return command;
}

std::string daemonUsage() {
    return std::string(
               "Usage: quorbeld [OPTION]...\n"
               "Watches the hosts of the host list and, when the trigger is met, runs the\n"
               "pre-shutdown task and shuts this machine down. Runs in the foreground.\n"
               "\n"
               "  --config PATH     the settings (default ") +
           kDefaultSettingsPath +
           ")\n"
           "  --hosts PATH      the host list (default " +
           kDefaultHostListPath +
           ")\n"
           "  --state-dir PATH  where the state for quorbelctl goes (default " +
           kDefaultStateDirectory +
           ")\n"
           "  --dry-run         do everything up to the shutdown request, and log it instead\n"
           "  --help            show this text\n"
           "  --version         show the version\n"
           "\n"
           "SIGHUP reads both files again; SIGTERM or SIGINT stops monitoring.\n";
}

}  // namespace quorbel
