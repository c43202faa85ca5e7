/*
 * Windows entry point of the control tool. The arguments are read from the process command line as
 * UTF-8 rather than from argv, parsed, and moved onto the service folder wherever they still hold
 * the Linux defaults. Version and help are answered here, the help with lines that hold only on
 * Windows. Everything else goes to runCtl.
 */
#include <iostream>
#include <string>
#include <vector>

#include "common/console_text_windows.h"
#include "ctl/ctl_command.h"
#include "ctl/ctl_program.h"
#include "daemon/windows_service.h"

namespace {

// The service's files unless told otherwise: the Linux defaults of the
// command read stand for them.
quorbel::CtlCommand withWindowsDefaults(quorbel::CtlCommand command) {
    const std::filesystem::path directory = quorbel::defaultServiceDirectory();
    quorbel::CtlPaths& paths = command.paths;
    // The comparison is by value, so a path given on the command line that equals the Linux
    // default is also moved to the service folder.
    if (paths.settingsPath == quorbel::kDefaultSettingsPath) paths.settingsPath = directory / "config.ini";
    if (paths.hostListPath == quorbel::kDefaultHostListPath) paths.hostListPath = directory / "db.kdb";
    if (paths.stateDirectory == quorbel::kDefaultStateDirectory) paths.stateDirectory = directory;
    return command;
}

}  // namespace

int main() {
    // Lives for the whole of main, so it is in place while any output below is written.
    quorbel::Utf8ConsoleOutput console("quorbelctl");
    std::vector<std::string> arguments;
    if (const quorbel::Status read = quorbel::utf8CommandLineArguments(arguments); !read) {
        std::cerr << "quorbelctl: " << read.message() << "\n";
        return quorbel::kExitUsage;
    }
    // Defaults are replaced before the kind is looked at, so runCtl only ever sees Windows paths.
    const quorbel::CtlCommand command = withWindowsDefaults(quorbel::parseCtlCommand(arguments));
    if (command.kind == quorbel::CtlCommand::Kind::ShowVersion) {
        std::cout << "quorbelctl " << QUORBEL_VERSION << "\n";
        return quorbel::kExitSuccess;
    }
    if (command.kind == quorbel::CtlCommand::Kind::ShowHelp) {
        std::cout << quorbel::ctlUsage()
                  << "\nOn Windows the files are in %ProgramData%\\Quorbel unless told otherwise, and the\n"
                     "\"Quorbel\" service is asked to reload through the service control manager.\n"
                     "Host names and paths may be in any language: a console is switched to UTF-8\n"
                     "while it runs, and output redirected to a file or pipe is UTF-8.\n";
        return quorbel::kExitSuccess;
    }
    return quorbel::runCtl(command, std::cout, std::cerr);
}
