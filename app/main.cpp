#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "app/program_options.h"
#include "app/program_setup.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt took its own options out of the arguments already.
    const quorbel::ProgramCommand command = quorbel::parseProgramCommand(QCoreApplication::arguments());
    switch (command.kind) {
        case quorbel::ProgramCommand::Kind::ShowHelp: std::cout << command.text; return 0;
        case quorbel::ProgramCommand::Kind::ShowVersion: std::cout << "quorbel " QUORBEL_VERSION "\n"; return 0;
        case quorbel::ProgramCommand::Kind::Invalid: std::cerr << "quorbel: " << command.text << "\n"; return 2;
        case quorbel::ProgramCommand::Kind::Run: break;
    }
    const quorbel::ProgramOptions& options = command.options;
    const int status = quorbel::runProgram(application, options);
    // Probe workers may still be waiting for an echo; they own what they
    // use, and ending here without running static destructors keeps them
    // from meeting half-destroyed globals.
    std::quick_exit(status);
}
