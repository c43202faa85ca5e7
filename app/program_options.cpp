/*
 * Turns the command-line arguments into a ProgramCommand. A parse error, a help request or a
 * version request each end the reading at once with its own kind. Otherwise the two program
 * options fill in ProgramOptions and the kind stays Run. Help is checked before version, and both
 * are checked before any option value.
 */
#include "app/program_options.h"

#include <QCommandLineParser>

namespace quorbel {

ProgramCommand parseProgramCommand(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Watches the hosts of the host list and, when the trigger is met, runs the\n"
        "pre-shutdown task and shuts this machine down. Beside a running quorbeld it\n"
        "shows the service instead.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption dryRun("dry-run", "Do everything up to the shutdown request, and log it instead.");
    const QCommandLineOption stateDirectory(
        "state-dir", QString("Where a running quorbeld publishes its state (default %1).").arg(kDefaultStateDirectory),
        "PATH");
    parser.addOption(dryRun);
    parser.addOption(stateDirectory);

    ProgramCommand command;
    if (!parser.parse(arguments)) {
        command.kind = ProgramCommand::Kind::Invalid;
        command.text = parser.errorText().toStdString();
        return command;
    }
    // A --help-all on the line is answered with the same help text as --help.
    if (parser.isSet(help) || parser.optionNames().contains("help-all")) {
        command.kind = ProgramCommand::Kind::ShowHelp;
        command.text = parser.helpText().toStdString();
        return command;
    }
    if (parser.isSet(version)) {
        // The text stays empty for this kind.
        command.kind = ProgramCommand::Kind::ShowVersion;
        return command;
    }
    if (parser.isSet(dryRun)) command.options.shutdownCalls = ShutdownCalls::DryRun;
    if (parser.isSet(stateDirectory)) {
        const std::string path = parser.value(stateDirectory).toStdString();
        // An explicit empty value, as in --state-dir=, is refused rather than falling back to the
        // default directory.
        if (path.empty()) {
            command.kind = ProgramCommand::Kind::Invalid;
            command.text = "--state-dir needs a path";
            return command;
        }
        // From the directory it was started in: the program moves to its own.
        command.options.stateDirectory = std::filesystem::absolute(path);
    }
    return command;
}

}  // namespace quorbel
