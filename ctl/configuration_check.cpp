/*
 * Builds the problem sentences that "check" reports. checkFiles reads the settings file and adds
 * its state and any trust refusals. It then runs the settings checks (unknown rule, method or
 * count mode, zero start grace, task, notify command, metrics folder) and the host list checks
 * (unprobeable or silent addresses, nothing to probe, duplicates). Each helper returns a vector
 * that its caller appends in call order, so the report follows that order. An empty result means
 * nothing was found.
 */
#include "ctl/configuration_check.h"

#include <cerrno>
#include <system_error>

#include "common/system_error.h"
#include "common/utf8_path.h"
#include "ctl/folder_access.h"
#include "hostdata/atomic_file.h"
#include "hostdata/host_address.h"
#include "hostdata/settings_store.h"
#include "service_client/host_list_edit.h"
#include "shutdown/command_line_task_runner.h"

namespace quorbel {
namespace {

// Whether new files can be made in `folder` by the service: a missing
// folder and what the system can tell (see folderWritableByService()).
Status checkFolderTakesFiles(const std::filesystem::path& folder) {
    // The error_code overload does not throw. When the status cannot be read, the result is
    // reported as "does not exist".
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (!std::filesystem::exists(status)) return Status::failure("does not exist");
    if (!std::filesystem::is_directory(status)) return Status::failure("is not a folder");
    // This runs only when the path exists and is a directory.
    return folderWritableByService(folder);
}

std::vector<std::string> taskProblems(const Settings& settings, const std::filesystem::path& settingsPath,
                                      const FileTrust& trust) {
    // A task that is off is never checked.
    if (!settings.runTask) return {};
    // An over-long command line is reported on its own, because such a task is never run at all.
    if (settings.taskCommandLineTooLong())
        return {"the task's command line (\"path\") is " + std::to_string(settings.taskCommandLine.size()) +
                " bytes long, more than the " + std::to_string(settings::kValueLimit) + " kept: it is never run"};
    // An empty command line is also reported alone.
    if (settings.taskCommandLine.empty()) return {"\"run\" is on but \"path\" is empty: no task runs"};
    std::vector<std::string> problems;
    // From here on, both the start problem and the time-limit problem can appear together.
    if (Status startable = checkTaskCanStart(settings.taskCommandLine, settingsPath, trust); !startable)
        problems.push_back("the task will not run at a fire: " + startable.message());
    // A zero or negative count is treated as no limit.
    if (settings.taskTimeout.count() <= 0)
        problems.push_back(
            "the task has no time limit (\"taskTimeout\"): a task that never ends means no shutdown ever");
    return problems;
}

std::vector<std::string> notifyCommandProblems(const Settings& settings, const std::filesystem::path& settingsPath,
                                               const FileTrust& trust) {
    if (settings.notifyCommand.empty()) return {};
    // Passing kNotifyCommandRole makes the start check apply the notify command's role rather than
    // the task's.
    if (Status startable = checkTaskCanStart(settings.notifyCommand, settingsPath, trust, kNotifyCommandRole);
        !startable)
        return {"the notify command (\"notifyCommand\") will not run: " + startable.message()};
    return {};
}

// The service, run as root, replaces the file through a temporary one
// beside it: the folder must exist and take new files, and be no folder
// where another user can plant a link in the file's name.
std::vector<std::string> metricsFileProblems(const Settings& settings) {
    if (settings.metricsFile.empty()) return {};
    // A bare file name has an empty parent, so "." (the working directory) is both checked and
    // shown in the message.
    const std::filesystem::path folder = pathFromUtf8(settings.metricsFile).parent_path();
    const std::string quoted = "\"" + (folder.empty() ? std::string(".") : pathText(folder)) + "\"";
    const std::string lost = ": no metrics are written (\"metricsFile\")";
    // Ownership is checked only once the folder takes files, so at most one metrics problem is
    // reported.
    if (Status writable = checkFolderTakesFiles(folder.empty() ? "." : folder); !writable)
        return {"the metrics file's folder " + quoted + " " + writable.message() + lost};
    if (Status owned = folderKeptByItsOwner(folder.empty() ? "." : folder); !owned)
        return {"the metrics file's folder " + quoted + " " + owned.message() + " (\"metricsFile\")"};
    return {};
}

// A file that exists but does not set the keys that decide a shutdown
// takes their defaults at the start (any host, limit 1, method 1): the
// machine powers off at the first miss, seldom what a file meant.
std::vector<std::string> decisiveKeyProblems(const SettingsRead& read, const std::filesystem::path& settingsPath) {
    // Lists the decisive keys that the file did not set; if it set them all, nothing is reported.
    const std::vector<std::string_view> unset = keysNotAmong(settings::kDecisiveKeys, read.keysSet);
    if (unset.empty()) return {};
    const Settings defaults;
    std::string values;
    // With two keys unset, this builds "a=x, b=y": the first key has no leading comma, and each
    // value comes from a default-constructed Settings.
    for (const std::string_view key : unset)
        values += (values.empty() ? "" : ", ") + std::string(key) + "=" + settingText(defaults, key);
    return {"\"" + pathText(settingsPath) + "\" does not set " + keyListText(unset) +
            "; a service started on it takes their defaults (" + values + ")"};
}

}  // namespace

std::optional<std::string> unknownCountModeText(const Settings& settings) {
    const std::string& text = settings.texts.countMode;
    // The raw text is compared exactly, so any other spelling, including a different letter case,
    // is reported as unknown.
    if (text.empty() || text == countModeName(CountMode::Cumulative) || text == countModeName(CountMode::Consecutive))
        return std::nullopt;
    return text;
}

std::vector<std::string> settingsProblems(const Settings& settings, const std::filesystem::path& settingsPath,
                                          const FileTrust& trust) {
    std::vector<std::string> problems;
    // Each check stands alone, so one settings object can yield several problems.
    if (settings.triggerRule == TriggerRule::None)
        problems.push_back("\"shutdownBy\" is \"" + settings.texts.shutdownBy +
                           "\", no rule this program knows (any, all): the trigger never fires");
    if (!settings.shutdownMethod)
        problems.push_back("\"shutdownType\" is \"" + settings.texts.shutdownType +
                           "\", no shutdown type this program knows (1 to 4): a fire shuts nothing down");
    if (const std::optional<std::string> unknown = unknownCountModeText(settings))
        problems.push_back("\"countMode\" is \"" + *unknown +
                           "\", no count mode this program knows (cumulative, consecutive): misses add up as "
                           "with cumulative");
    if (settings.startGrace.count() == 0)
        problems.push_back(
            "\"startGrace\" is 0: a host silent since the start counts from the first round, so a machine that "
            "boots while the hosts it watches are still down (after a power cut, the usual case) shuts down again");
    // Task, notify command and metrics problems follow the key problems, in that order.
    for (std::string& problem : taskProblems(settings, settingsPath, trust)) problems.push_back(std::move(problem));
    for (std::string& problem : notifyCommandProblems(settings, settingsPath, trust))
        problems.push_back(std::move(problem));
    for (std::string& problem : metricsFileProblems(settings)) problems.push_back(std::move(problem));
    return problems;
}

std::vector<std::string> hostProblems(const std::vector<IdentifiedRow>& rows) {
    std::vector<std::string> problems;
    // Rows that are probeable count here even when they also carry a silent-address warning.
    int probed = 0;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const HostRow& row = rows[index].row;
        if (isProbeableAddress(row.address)) {
            ++probed;
            if (const std::optional<Reason> warning = silentAddressWarning(row.address))
                problems.push_back("host " + std::to_string(index + 1) + " (\"" + row.name +
                                   "\"): " + warning->english());
            continue;
        }
        problems.push_back("host " + std::to_string(index + 1) + " (\"" + row.name + "\"): \"" + row.address +
                           "\" is neither a dotted IPv4 address nor an IPv6 address (link-local, IPv4-mapped and "
                           "zoned ones excluded); it is never probed");
    }
    // This also fires for an empty list.
    if (probed == 0) problems.push_back("no host to probe: the trigger can never fire");
    // Duplicate addresses are reported after all the per-row problems.
    for (std::string& duplicate : duplicateAddresses(rows)) problems.push_back(std::move(duplicate));
    return problems;
}

std::vector<std::string> checkFiles(const std::filesystem::path& settingsPath,
                                    const std::filesystem::path& hostListPath) {
    std::vector<std::string> problems;
    // read() supplies the file's state and the keys it set; the settings themselves are taken
    // below through load().
    const SettingsRead settingsFile = SettingsStore(settingsPath).read();
    if (settingsFile.state == SettingsRead::State::Missing)
        problems.push_back("\"" + pathText(settingsPath) + "\" does not exist; the default settings apply");
    // The three states exclude each other, so the decisive-key check runs only on a file that was
    // actually read.
    if (settingsFile.state == SettingsRead::State::Unreadable) problems.push_back(settingsFile.reason.english());
    if (settingsFile.state == SettingsRead::State::Read)
        for (std::string& problem : decisiveKeyProblems(settingsFile, settingsPath)) problems.push_back(std::move(problem));
    // A trust refusal is reported, but the check goes on with both files.
    for (const std::filesystem::path& path : {settingsPath, hostListPath})
        if (std::optional<Status> refusal = whyNotObeyed(path, processFileTrust()))
            problems.push_back(refusal->message() + "; the monitor refuses to start on it");
    for (std::string& problem : settingsProblems(SettingsStore(settingsPath).load(), settingsPath, processFileTrust()))
        problems.push_back(std::move(problem));

    const Result<std::vector<IdentifiedRow>> rows = readHostList(hostListPath);
    // A host list that cannot be read ends the check, but the settings problems already found are
    // still returned.
    if (!rows) {
        problems.push_back(rows.reason().english());
        return problems;
    }
    // A missing file is reported, and hostProblems then also reports that there is nothing to
    // probe.
    if (!std::filesystem::exists(hostListPath))
        problems.push_back("\"" + pathText(hostListPath) + "\" does not exist: no host is monitored");
    for (std::string& problem : hostProblems(*rows)) problems.push_back(std::move(problem));
    return problems;
}

}  // namespace quorbel
