/*
 * Turns quorbelctl's arguments into a CtlCommand. readCommandLine splits them into options and
 * plain words using kOptions. parseCtlCommand applies the options and collects the words, and
 * commandFromWords then checks the verb and its operand count. Every error yields a Kind::Invalid
 * command carrying a message for the operator. ctlUsage builds the help text around the default
 * paths.
 */
#include "ctl/ctl_command.h"

#include <string_view>

#include "common/long_options.h"
#include "common/utf8_path.h"

namespace quorbel {
namespace {

// config, hosts and state-dir carry a path value, which the parser requires to be non-empty; json,
// help and version carry none.
const std::vector<LongOption> kOptions{
    {"config", "a path"}, {"hosts", "a path"}, {"state-dir", "a path"}, {"json"}, {"help", nullptr, 'h'}, {"version"},
};

CtlCommand invalid(std::string error) {
    CtlCommand command;
    command.kind = CtlCommand::Kind::Invalid;
    command.error = std::move(error);
    return command;
}

// The words that name the command and its operands, in order.
CtlCommand commandFromWords(CtlCommand command, const std::vector<std::string>& words) {
    using Kind = CtlCommand::Kind;
    // For example, a command line made only of options.
    if (words.empty()) return invalid("no command given");
    const std::string& verb = words[0];
    const std::size_t operands = words.size() - 1;
    // "status extra" fails here, because these three verbs take no operand.
    if (verb == "status" || verb == "check" || verb == "simulate") {
        if (operands != 0) return invalid("\"" + verb + "\" takes no operand");
        command.kind = verb == "status" ? Kind::Status : verb == "check" ? Kind::Check : Kind::Simulate;
    } else if (verb == "hosts") {
        // A missing action becomes "", which matches no branch and falls through to the usage
        // text.
        const std::string action = operands > 0 ? words[1] : "";
        if (action == "list" && operands == 1) {
            command.kind = Kind::HostsList;
        } else if (action == "add" && operands == 3) {
            command.kind = Kind::HostsAdd;
            command.hostName = words[2];
            command.hostAddress = words[3];
        } else if (action == "remove" && operands == 2) {
            command.kind = Kind::HostsRemove;
            command.hostKey = words[2];
        } else {
            return invalid("use \"hosts list\", \"hosts add NAME ADDRESS\" or \"hosts remove NAME-OR-ADDRESS\"");
        }
    } else if (verb == "count-mode") {
        if (operands == 0) {
            command.kind = Kind::CountModeShow;
        } else if (operands == 1 && (words[1] == "cumulative" || words[1] == "consecutive")) {
            command.kind = Kind::CountModeSet;
            command.countMode = words[1];
        } else {
            return invalid("use \"count-mode\", \"count-mode cumulative\" or \"count-mode consecutive\"");
        }
    } else {
        return invalid("unknown command \"" + verb + "\"");
    }
    // This is checked after the verb, so "check --json" is refused even though each part is valid
    // on its own.
    if (command.format == StatusFormat::Json && command.kind != Kind::Status)
        return invalid("--json goes with \"status\" only");
    return command;
}

}  // namespace

CtlCommand parseCtlCommand(const std::vector<std::string>& arguments) {
    const CommandLine line = readCommandLine(arguments, kOptions);
    CtlCommand command;
    std::vector<std::string> words;
    for (const CommandLineItem& item : line.items) {
        // Words are gathered wherever they appear, so options may come before or after the
        // command.
        if (!item.option) {
            words.push_back(item.value);
            continue;
        }
        const std::string_view name = item.option->name;
        // help and version return at once, ahead of any empty path that follows, of
        // readCommandLine's own error and of the word checks.
        if (name == "help") {
            command.kind = CtlCommand::Kind::ShowHelp;
            return command;
        } else if (name == "version") {
            command.kind = CtlCommand::Kind::ShowVersion;
            return command;
        } else if (name == "json") {
            command.format = StatusFormat::Json;
        } else if (item.value.empty()) {
            return invalid("an empty path is no file");
        } else if (name == "config") {
            command.paths.settingsPath = pathFromUtf8(item.value);
        } else if (name == "hosts") {
            command.paths.hostListPath = pathFromUtf8(item.value);
        } else {
            command.paths.stateDirectory = pathFromUtf8(item.value);
        }
    }
    // Checked after the loop, so help, version or an empty path is reported first.
    if (!line.error.empty()) return invalid(line.error);
    return commandFromWords(std::move(command), words);
}

// Built at each call from the daemon's default paths.
std::string ctlUsage() {
    return std::string(
               "Usage: quorbelctl [OPTION]... COMMAND\n"
               "Shows and changes what quorbeld watches.\n"
               "\n"
               "  status [--json]               the hosts with their answered share of the last hour and day,\n"
               "                                the trigger and the next round, from the service\n"
               "  hosts list                    the hosts of the host list\n"
               "  hosts add NAME ADDRESS        adds a host (an IPv4 or IPv6 address); the service re-reads the list\n"
               "  hosts remove NAME-OR-ADDRESS  removes a host; the service re-reads the list\n"
               "  count-mode [cumulative|consecutive]\n"
               "                                shows or sets how misses are counted: cumulative adds them up\n"
               "                                within the boot (a restart keeps them), consecutive starts again\n"
               "                                at each answer; the service re-reads the settings\n"
               "  check                         reports every problem of the settings and the host list\n"
               "  simulate                      runs the shutdown sequence now as a dry run: the task runs,\n"
               "                                the shutdown request is only printed\n"
               "\n"
               "  --config PATH     the settings (default ") +
           kDefaultSettingsPath + ")\n  --hosts PATH      the host list (default " + kDefaultHostListPath +
           ")\n  --state-dir PATH  where the service publishes its state (default " + kDefaultStateDirectory +
           ")\n"
           "  --help            show this text\n"
           "  --version         show the version\n"
           "\n"
           "Exit status: 0 done, 1 failed (or check found problems), 2 bad usage, 3 no service runs.\n";
}

}  // namespace quorbel
