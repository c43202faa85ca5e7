#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/program_setup.h"
#include "common/option_value.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt took its own options out of argv already.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    quorbel::ProgramOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string error;
        if (arguments[index] == "--dry-run") {
            options.shutdownCalls = quorbel::ShutdownCalls::DryRun;
        } else if (auto stateDirectory = quorbel::optionValue("--state-dir", arguments, index, error)) {
            // From the directory it was started in: the program moves to its own.
            if (stateDirectory->empty())
                error = "--state-dir needs a path";
            else
                options.stateDirectory = std::filesystem::absolute(*stateDirectory);
        }
        if (!error.empty()) {
            std::cerr << "quorbel: " << error << "\n";
            return 2;
        }
    }
    const int status = quorbel::runProgram(application, options);
    // Probe workers may still be waiting for an echo; they own what they
    // use, and ending here without running static destructors keeps them
    // from meeting half-destroyed globals.
    std::quick_exit(status);
}
