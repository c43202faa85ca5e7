#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "shutdown/file_trust.h"
#include "shutdown/task_runner.h"

namespace quorbel {

// What messages call the operator's pre-shutdown task.
inline constexpr std::string_view kTaskRole = "the task";
// What they call the operator's command run on events ("notifyCommand").
inline constexpr std::string_view kNotifyCommandRole = "the notify command";

// Runs the command line as resolveCommandLine() decides, without a shell,
// with the program's environment and directory, and only the standard
// descriptors. The task's file must pass `trust` first. A task still
// running when the wait's limit passes is killed when the wait says so
// (with its process group), otherwise left running, and reaped by a
// thread of its own when it ends, so that it never stays a zombie; until
// then taskLeftRunning() says so.
class CommandLineTaskRunner : public TaskRunner {
public:
    // `role` names what is run in messages, e.g. "the task".
    explicit CommandLineTaskRunner(const FileTrust& trust = processFileTrust(),
                                   std::chrono::milliseconds reportPeriod = kTaskReportPeriod,
                                   std::string role = std::string(kTaskRole));
    TaskResult runAndWait(const std::string& commandLine, const TaskWait& wait = {}) override;
    bool taskLeftRunning() const override;

    // The tasks left running, shared with whatever waits for their end.
    struct LeftRunning;

private:
    const FileTrust& trust_;
    std::chrono::milliseconds reportPeriod_;
    std::string role_;
    std::shared_ptr<LeftRunning> leftRunning_;
};

// Why a command whose file the trust rule refused (`trust` says why) is
// not run, the command named by its `role`.
Status taskFileDistrusted(std::string_view role, const Status& trust);

// What stops the task of `commandLine`, read from `settingsFile`, from
// starting when the trigger fires, checked ahead (for the settings window);
// the same for any command run by these rules, named `role`.
Status checkTaskCanStart(const std::string& commandLine, const std::filesystem::path& settingsFile,
                         const FileTrust& trust, std::string_view role = kTaskRole);

}  // namespace quorbel
