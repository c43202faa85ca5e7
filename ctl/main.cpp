/*
 * Parses the arguments after the program name, answers a version request itself and hands every
 * other command to runCtl, whose result is the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "ctl/ctl_command.h"
#include "ctl/ctl_program.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const quorbel::CtlCommand command = quorbel::parseCtlCommand(arguments);
    if (command.kind == quorbel::CtlCommand::Kind::ShowVersion) {
        std::cout << "quorbelctl " << QUORBEL_VERSION << "\n";
        return quorbel::kExitSuccess;
    }
    return quorbel::runCtl(command, std::cout, std::cerr);
}
