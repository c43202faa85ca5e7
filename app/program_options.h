#pragma once

#include <QStringList>
#include <filesystem>
#include <string>

#include "service_state/service_state.h"
#include "shutdown/dry_run_shutdown_backend.h"

namespace quorbel {

// The command line's choices.
struct ProgramOptions {
    // A dry run logs the shutdown request instead of making it.
    ShutdownCalls shutdownCalls = ShutdownCalls::Made;
    // Where a running quorbeld publishes its state.
    std::filesystem::path stateDirectory = kDefaultStateDirectory;
};

// The command line, read: run, or answer at once.
struct ProgramCommand {
    enum class Kind { Run, ShowHelp, ShowVersion, Invalid };
    Kind kind = Kind::Run;
    ProgramOptions options;
    std::string text;  // ShowHelp: the help; Invalid: what was wrong, for the operator
};

// `arguments` as QCoreApplication::arguments() has them: the program's name
// first, Qt's own options already taken out.
ProgramCommand parseProgramCommand(const QStringList& arguments);

}  // namespace quorbel
