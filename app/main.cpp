#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/program_setup.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt took its own options out of argv already.
    quorbel::ShutdownCalls shutdownCalls = quorbel::ShutdownCalls::Made;
    for (int index = 1; index < argc; ++index)
        if (std::string_view(argv[index]) == "--dry-run") shutdownCalls = quorbel::ShutdownCalls::DryRun;
    const int status = quorbel::runProgram(application, shutdownCalls);
    // Probe workers may still be waiting for an echo; they own what they
    // use, and ending here without running static destructors keeps them
    // from meeting half-destroyed globals.
    std::quick_exit(status);
}
