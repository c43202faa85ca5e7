/*
 * Entry point of quorbeld on Windows. It reads the command line as UTF-8, takes out the three
 * Windows-only switches that choose a mode, and gives the rest to the shared option parser. Help,
 * version and errors are answered at once, with a usage text naming this system's default files.
 * Otherwise the options get the Windows default paths and the mode decides: install or uninstall
 * the service, run the monitor in this console, or run it as the service. Both running modes end
 * through finish, which restores the console and exits without static destructors.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/console_text_windows.h"
#include "common/utf8_path.h"
#include "daemon/daemon_options.h"
#include "daemon/daemon_program.h"
#include "daemon/windows_service.h"

namespace {

// What quorbeld.exe does besides running the service.
enum class Mode { Service, Console, Install, Uninstall };

// Appended after the shared usage, whose controls line windowsDaemonUsage clears so this text
// tells the Windows controls instead of the signals.
const char* const kWindowsUsage =
    "\n"
    "On Windows it runs under the service control manager, as the service\n"
    "\"Quorbel\"; its files are in %ProgramData%\\Quorbel unless told otherwise.\n"
    "  --console            run by hand in this console instead; Ctrl+C stops it\n"
    "  --install-service    register the service, started with the system and\n"
    "                       with the other options given here, and start it\n"
    "  --uninstall-service  stop the service and remove it; its files stay\n"
    "The parameter-change control (sc control Quorbel paramchange, or\n"
    "quorbelctl) reads both files again; the stop control stops monitoring.\n"
    "Paths and names may be in any language: a console is switched to UTF-8\n"
    "while it runs, and output redirected to a file or pipe is UTF-8.\n";

// The paths the service runs on when none is given: the Linux ones are the
// defaults of the options read.
quorbel::DaemonOptions withWindowsDefaults(quorbel::DaemonOptions options) {
    // Only the value is compared: a path left at its Linux default, or typed equal to it, is
    // swapped for the one under the service directory, while any other given path is kept.
    const std::filesystem::path directory = quorbel::defaultServiceDirectory();
    if (options.settingsPath == quorbel::kDefaultSettingsPath) options.settingsPath = directory / "config.ini";
    if (options.hostListPath == quorbel::kDefaultHostListPath) options.hostListPath = directory / "db.kdb";
    // The state directory becomes the service directory itself, the same folder as the two files.
    if (options.stateDirectory == quorbel::kDefaultStateDirectory) options.stateDirectory = directory;
    return options;
}

// The usage text with this system's defaults; the controls are told below it.
std::string windowsDaemonUsage() {
    const std::filesystem::path directory = quorbel::defaultServiceDirectory();
    quorbel::UsageDefaults defaults;
    defaults.settingsPath = quorbel::pathText(directory / "config.ini");
    defaults.hostListPath = quorbel::pathText(directory / "db.kdb");
    defaults.stateDirectory = quorbel::pathText(directory);
    // Cleared so daemonUsage appends no signal line; kWindowsUsage follows with the controls this
    // system uses.
    defaults.controls.clear();
    return quorbel::daemonUsage(defaults) + kWindowsUsage;
}

// Declared to return int so each running case can write "return finish(...)"; the console is put
// back explicitly because _Exit runs no destructors, the console's included.
[[noreturn]] int finish(quorbel::Utf8ConsoleOutput& console, int status) {
    console.restore();
    std::fflush(stdout);
    std::fflush(stderr);
    // A shutdown sequence or a probe worker may still run on a thread of its
    // own; ending here without static destructors keeps them from meeting
    // half-destroyed globals (MinGW's run time has no quick_exit).
    std::_Exit(status);
}

}  // namespace

int main() {
    // Created before anything is printed, so every message below, errors included, leaves in UTF-8
    // while it runs.
    quorbel::Utf8ConsoleOutput console("quorbeld");
    std::vector<std::string> given;
    // A command line that cannot be converted ends with status 2, as an invalid option does below.
    if (const quorbel::Status read = quorbel::utf8CommandLineArguments(given); !read) {
        std::fprintf(stderr, "quorbeld: %s\n", read.message().c_str());
        return 2;
    }
    Mode mode = Mode::Service;
    // The options the service runs with, for --install-service.
    std::vector<std::string> arguments;
    // The switches may stand anywhere and the last one wins, so "--install-service --console" runs
    // in the console; they never reach `arguments`, so the registered service is not given them.
    for (const std::string& argument : given) {
        if (argument == "--console")
            mode = Mode::Console;
        else if (argument == "--install-service")
            mode = Mode::Install;
        else if (argument == "--uninstall-service")
            mode = Mode::Uninstall;
        else
            arguments.push_back(argument);
    }
    // With the mode switches taken out, parseDaemonCommand does not refuse them as unknown
    // options.
    const quorbel::DaemonCommand command = quorbel::parseDaemonCommand(arguments);
    switch (command.kind) {
        case quorbel::DaemonCommand::Kind::ShowHelp: std::fputs(windowsDaemonUsage().c_str(), stdout); return 0;
        case quorbel::DaemonCommand::Kind::ShowVersion: std::puts("quorbeld " QUORBEL_VERSION); return 0;
        case quorbel::DaemonCommand::Kind::Invalid:
            std::fprintf(stderr, "quorbeld: %s\n%s", command.error.c_str(), windowsDaemonUsage().c_str());
            return 2;
        case quorbel::DaemonCommand::Kind::Run: break;
    }
    // Help, version and errors were answered above whatever the mode, so "--install-service
    // --help" only prints the help.
    const quorbel::DaemonOptions options = withWindowsDefaults(command.options);
    switch (mode) {
        case Mode::Install: {
            // The default folder is the service's own: it gets its access
            // list before the first file goes in.
            const std::filesystem::path directory = quorbel::defaultServiceDirectory();
            // The folder is secured only when the host list sits directly in the default folder; a
            // host list elsewhere leaves that folder as it is.
            if (options.hostListPath.parent_path() == directory) {
                if (quorbel::Status secured = quorbel::secureServiceDirectory(directory); !secured) {
                    std::fprintf(stderr, "quorbeld: %s\n", secured.message().c_str());
                    return 1;
                }
            }
            std::string warnings;
            // Given the operator's own arguments, not the resolved options, so the service is
            // registered with what was typed. Warnings are printed whether or not the install
            // succeeds.
            const quorbel::Status installed = quorbel::installWindowsService(arguments, warnings);
            if (!warnings.empty()) std::fputs(warnings.c_str(), stderr);
            if (!installed) {
                std::fprintf(stderr, "quorbeld: %s\n", installed.message().c_str());
                return 1;
            }
            std::puts("quorbeld: the service \"Quorbel\" is installed and started");
            return 0;
        }
        case Mode::Uninstall: {
            const quorbel::Status removed = quorbel::uninstallWindowsService();
            if (!removed) {
                std::fprintf(stderr, "quorbeld: %s\n", removed.message().c_str());
                return 1;
            }
            std::puts("quorbeld: the service \"Quorbel\" is removed");
            return 0;
        }
        // Runs the monitor in this process directly; the usage text names Ctrl+C as the way to
        // stop it.
        case Mode::Console: return finish(console, quorbel::runDaemon(options));
        case Mode::Service: return finish(console, quorbel::runAsWindowsService(options));
    }
    // Reached only if mode held a value outside the four cases.
    return 1;
}
