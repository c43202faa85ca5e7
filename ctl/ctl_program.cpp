/*
 * Carries out a parsed quorbelctl command and returns its exit status. runCtl first makes the
 * three paths absolute, then dispatches on the kind. Status is read from the service's state
 * directory. Host list edits and count-mode changes are each followed by a request that the
 * service reload. The configuration check and a dry-run shutdown sequence round out the commands.
 * Results go to `out` and problems to `err`. Any kind without its own handler prints the command's
 * error and the usage text, and exits with kExitUsage.
 */
#include "ctl/ctl_program.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/utf8_path.h"
#include "ctl/configuration_check.h"
#include "ctl/status_report.h"
#include "daemon/journal_event_log.h"
#include "hostdata/host_address.h"
#include "hostdata/settings_store.h"
#include "service_client/host_list_edit.h"
#include "service_client/service_state_read.h"
#include "service_client/settings_edit.h"
#include "shutdown/command_line_task_runner.h"
#include "shutdown/dry_run_shutdown_backend.h"
#include "shutdown/shutdown_sequence.h"

namespace quorbel {
namespace {

int showStatus(const CtlCommand& command, std::ostream& out, std::ostream& err) {
    const ServiceStateRead read = readServiceState(command.paths.stateDirectory);
    switch (read.kind) {
        // NoService exits with 3, so scripts can tell "no service" apart from a failed read.
        case ServiceStateRead::Kind::NoService: err << read.reason.english() << "\n"; return kExitNoService;
        case ServiceStateRead::Kind::Unreadable: err << read.reason.english() << "\n"; return kExitFailure;
        case ServiceStateRead::Kind::Running: break;
    }
    // JSON passes on the service's published text as it was read; the table is formatted from the
    // parsed state against the current wall time.
    if (command.format == StatusFormat::Json)
        out << read.text;
    else
        out << formatStatus(read.state, std::chrono::system_clock::now());
    return kExitSuccess;
}

int listHosts(const CtlCommand& command, std::ostream& out, std::ostream& err) {
    const Result<std::vector<IdentifiedRow>> rows = readHostList(command.paths.hostListPath);
    if (!rows) {
        err << rows.reason().english() << "\n";
        return kExitFailure;
    }
    for (const IdentifiedRow& entry : *rows)
        out << printableText(entry.row.name) << "\t" << printableText(entry.row.address) << "\n";
    return kExitSuccess;
}

// Names and addresses come from the operator or the file: shown printable, as everywhere.
int reportEdit(const HostListEdit& edit, const CtlCommand& command, std::ostream& out, std::ostream& err) {
    // A failed edit asks for no reload.
    if (!edit.status) {
        err << printableText(edit.status.message()) << "\n";
        return kExitFailure;
    }
    // After a successful edit the service is asked to re-read, and its answer is appended to the
    // same line.
    out << printableText(edit.report) << "; "
        << reloadReport(askMonitorToReload(command.paths.hostListPath, command.paths.hostListPath,
                                           command.paths.stateDirectory))
        << "\n";
    return kExitSuccess;
}

// Added all the same: a bench may list such a host on purpose.
int addHostCommand(const CtlCommand& command, std::ostream& out, std::ostream& err) {
    const int status =
        reportEdit(addHost(command.paths.hostListPath, command.hostName, command.hostAddress), command, out, err);
    if (status != kExitSuccess) return status;
    // The warning goes to err only after a successful add, so `out` keeps the report and the exit
    // status stays success.
    if (const std::optional<Reason> warning = silentAddressWarning(command.hostAddress))
        err << "warning: " << printableText(warning->english()) << "\n";
    return status;
}

int showCountMode(const CtlCommand& command, std::ostream& out) {
    const Settings settings = SettingsStore(command.paths.settingsPath).load();
    out << countModeName(settings.countMode);
    if (const std::optional<std::string> unknown = unknownCountModeText(settings))
        out << " (\"" << settings::kCountMode << "\" is \"" << *unknown << "\", read as cumulative)";
    out << "\n";
    return kExitSuccess;
}

// The key set in one save of the whole settings, as the settings window
// saves them, so that the file never lacks the keys that decide a
// shutdown: where it did not set them, the values in force (their
// defaults, as a service starting now takes them) are written out and said. Refused, naming why, while the service keeps
// settings in force that the file does not hold. Then the service reads
// the settings again.
int setCountMode(const CtlCommand& command, std::ostream& out, std::ostream& err) {
    const CtlPaths& paths = command.paths;
    // The store checks with checkSettingsEditable, over all three paths, before saving. The lambda
    // holds `paths` by reference, which stays valid while `store` lives.
    SettingsStore store(paths.settingsPath, [&paths] {
        return checkSettingsEditable(paths.settingsPath, paths.hostListPath, paths.stateDirectory);
    });
    const SettingsRead read = store.read();
    // Starts from what the file read gave, so the other keys keep their values.
    Settings settings = read.settings;
    // The parser already limited the text to the two names, so anything other than "consecutive"
    // here is "cumulative".
    settings.countMode = command.countMode == countModeName(CountMode::Consecutive) ? CountMode::Consecutive
                                                                                    : CountMode::Cumulative;
    // The raw text is stored as well, so unknownCountModeText finds a known name afterwards.
    settings.texts.countMode = command.countMode;
    if (Status written = store.save(settings); !written) {
        err << written.message() << "\n";
        return kExitFailure;
    }
    out << "count mode set to " << command.countMode;
    std::vector<std::string_view> written;
    // countMode is left out because this command sets it on purpose. If the file set only
    // countMode, every other written key shows up in `added` together with its value.
    for (const auto& [key, text] : settingsEntries(settings))
        if (key != settings::kCountMode) written.push_back(key);
    const std::vector<std::string_view> added = keysNotAmong(written, read.keysSet);
    if (!added.empty()) {
        std::string values;
        for (const std::string_view key : added)
            values += (values.empty() ? "" : ", ") + std::string(key) + "=" + settingText(settings, key);
        out << "; \"" << pathText(paths.settingsPath) << "\" did not set " << keyListText(added)
            << ", now written as in force: " << values;
    }
    out << "; " << reloadReport(askMonitorToReload(paths.settingsPath, paths.hostListPath, paths.stateDirectory))
        << "\n";
    return kExitSuccess;
}

int checkFilesCommand(const CtlCommand& command, std::ostream& out) {
    const std::vector<std::string> problems = checkFiles(command.paths.settingsPath, command.paths.hostListPath);
    for (const std::string& problem : problems) out << "problem: " << printableText(problem) << "\n";
    if (problems.empty()) out << "no problem found\n";
    // Any problem at all gives exit status 1.
    return problems.empty() ? kExitSuccess : kExitFailure;
}

std::string taskOutcomeText(const TaskOutcome& task) {
    switch (task.kind) {
        case TaskOutcome::Kind::NotRun: return "no task run";
        case TaskOutcome::Kind::Ended: return "task " + task.detail;
        case TaskOutcome::Kind::NotStarted: return "task not started: " + task.reason.english();
        case TaskOutcome::Kind::Refused: return "task refused: " + task.reason.english();
        case TaskOutcome::Kind::TimedOut:
            return "task still running after " + std::to_string(task.timeLimit.count()) + " s, left running";
    }
    // Reached only when `kind` holds a value outside the enumerators.
    return "";
}

// The shutdown sequence now, with the task, but the request only logged.
int simulate(const CtlCommand& command, std::ostream& out) {
    // The log also copies each entry to standard error, so the run can be followed at the
    // terminal.
    auto log = std::make_shared<JournalEventLog>(StandardErrorCopy::On, kSimulateLogIdentifier);
    const SettingsStore settings(command.paths.settingsPath);
    CommandLineTaskRunner tasks;
    DryRunShutdownBackend backend(log);
    const SystemWallClock clock;
    // The sequence works on these locals, all of which live until return.
    ShutdownSequence sequence(settings, tasks, backend, clock, *log);
    log->info("simulating a fire (dry run) with \"" + pathText(command.paths.settingsPath) + "\"");
    // Settings are loaded once for the run; a report with no method means nothing would be
    // requested.
    const ShutdownReport report = sequence.run(settings.load());
    out << taskOutcomeText(report.task) << "\n";
    if (report.method)
        out << "dry run: shutdown method " << static_cast<int>(*report.method) << " would be requested\n";
    else
        out << "no shutdown method is set: nothing would be requested\n";
    return kExitSuccess;
}

// Relative paths are taken from the working directory, so the host list's
// directory (the one locked) is never empty.
CtlCommand withAbsolutePaths(CtlCommand command) {
    for (std::filesystem::path* path :
         {&command.paths.settingsPath, &command.paths.hostListPath, &command.paths.stateDirectory}) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(*path, error);
        // On error the path stays as given.
        if (!error) *path = std::move(absolute);
    }
    return command;
}

}  // namespace

int runCtl(const CtlCommand& givenCommand, std::ostream& out, std::ostream& err) {
    using Kind = CtlCommand::Kind;
    // Works on a copy; the caller's command is left unchanged.
    const CtlCommand command = withAbsolutePaths(givenCommand);
    switch (command.kind) {
        case Kind::Status: return showStatus(command, out, err);
        case Kind::HostsList: return listHosts(command, out, err);
        case Kind::HostsAdd: return addHostCommand(command, out, err);
        case Kind::HostsRemove:
            return reportEdit(removeHost(command.paths.hostListPath, command.hostKey), command, out, err);
        case Kind::CountModeShow: return showCountMode(command, out);
        case Kind::CountModeSet: return setCountMode(command, out, err);
        case Kind::Check: return checkFilesCommand(command, out);
        case Kind::Simulate: return simulate(command, out);
        case Kind::ShowHelp: out << ctlUsage(); return kExitSuccess;
        case Kind::ShowVersion:
        case Kind::Invalid: break;
    }
    // The usage text follows the error, and the exit status is 2.
    err << "quorbelctl: " << command.error << "\n" << ctlUsage();
    return kExitUsage;
}

}  // namespace quorbel
