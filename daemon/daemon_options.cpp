/*
 * Reads the service's command line into a DaemonCommand and builds its usage text.
 * parseDaemonCommand hands the arguments and the option table to readCommandLine, then walks the
 * items in order. Help and version set the kind, dry-run changes the shutdown calls, and each path
 * option stores its value converted from UTF-8. The first bare word or empty path makes the whole
 * command Invalid. A reading error from readCommandLine is looked at only after the loop, so a bad
 * item met earlier decides the message. daemonUsage splices the system's defaults and controls
 * into a fixed text.
 */
#include "daemon/daemon_options.h"

#include <string_view>

#include "common/long_options.h"
#include "common/utf8_path.h"

namespace quorbel {
namespace {

// The entries given "a path" are the ones whose item.value the loop stores; the three without it
// are flags, and 'h' goes with help.
const std::vector<LongOption> kOptions{
    {"config", "a path"},   {"hosts", "a path"}, {"state-dir", "a path"}, {"metrics-file", "a path"}, {"dry-run"},
    {"help", nullptr, 'h'}, {"version"},
};

DaemonCommand invalid(std::string error) {
    DaemonCommand command;
    command.kind = DaemonCommand::Kind::Invalid;
    command.error = std::move(error);
    return command;
}

}  // namespace

// Later items overwrite earlier ones: "--version --help" gives ShowHelp, and a path given twice
// keeps the last one, while a help or version kind does not stop the paths after it being read.
DaemonCommand parseDaemonCommand(const std::vector<std::string>& arguments) {
    const CommandLine line = readCommandLine(arguments, kOptions);
    DaemonCommand command;
    for (const CommandLineItem& item : line.items) {
        // The service takes no operand: a word is a mistake of the same kind.
        if (!item.option) return invalid("unknown option \"" + item.value + "\"");
        const std::string_view name = item.option->name;
        if (name == "help") {
            command.kind = DaemonCommand::Kind::ShowHelp;
        } else if (name == "version") {
            command.kind = DaemonCommand::Kind::ShowVersion;
        } else if (name == "dry-run") {
            command.options.shutdownCalls = ShutdownCalls::DryRun;
        } else if (item.value.empty()) {
            return invalid("an empty path is no file");
        } else if (name == "config") {
            command.options.settingsPath = pathFromUtf8(item.value);
        } else if (name == "hosts") {
            command.options.hostListPath = pathFromUtf8(item.value);
        } else if (name == "metrics-file") {
            command.options.metricsFile = pathFromUtf8(item.value);
        } else {
            command.options.stateDirectory = pathFromUtf8(item.value);
        }
    }
    if (!line.error.empty()) return invalid(line.error);
    return command;
}

std::string daemonUsage(const UsageDefaults& defaults) {
    std::string usage =
        "Usage: quorbeld [OPTION]...\n"
        "Watches the hosts of the host list and, when the trigger is met, runs the\n"
        "pre-shutdown task and shuts this machine down. Runs in the foreground.\n"
        "\n"
        "  --config PATH        the settings (default " +
        defaults.settingsPath +
        ")\n"
        "  --hosts PATH         the host list (default " +
        defaults.hostListPath +
        ")\n"
        "  --state-dir PATH     where the state for quorbelctl goes (default " +
        defaults.stateDirectory +
        ")\n"
        "  --metrics-file PATH  where the metrics go after every round, whatever\n"
        "                       \"metricsFile\" in the settings says\n"
        "  --dry-run            do everything up to the shutdown request, and log it instead\n"
        "  --help               show this text\n"
        "  --version            show the version\n";
    // An empty controls string leaves the text ending at the --version line.
    if (!defaults.controls.empty()) usage += "\n" + defaults.controls;
    return usage;
}

}  // namespace quorbel
