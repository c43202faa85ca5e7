#include "shutdown/command_line_task_runner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "shutdown/command_line.h"

extern char** environ;

namespace quorbel {
namespace {

// posix_spawn's attributes and file actions, destroyed on every path.
class SpawnSettings {
public:
    SpawnSettings() {
        attributesError_ = ::posix_spawnattr_init(&attributes_);
        actionsError_ = ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSettings() {
        if (actionsError_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
        if (attributesError_ == 0) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // Returns 0 or an errno value.
    int prepare() {
        if (attributesError_ != 0) return attributesError_;
        if (actionsError_ != 0) return actionsError_;
        // Other threads may open descriptors without close-on-exec at any
        // moment; closing everything above stderr in the child covers them.
        if (const int error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return error;
        // The task starts with no blocked signals and default handlers, not
        // with whatever this thread or the GUI toolkit set up.
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        if (const int error = ::posix_spawnattr_setsigmask(&attributes_, &none)) return error;
        if (const int error = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return error;
        return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    int attributesError_ = 0;
    int actionsError_ = 0;
};

// Returns 0 or an errno value; posix_spawn reports the exec's failure too.
int spawn(const SpawnSettings& settings, const StartCommand& command, pid_t& child) {
    std::vector<std::string> arguments = command.arguments;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return ::posix_spawn(&child, command.program.c_str(), settings.actions(), settings.attributes(), argv.data(),
                         environ);
}

TaskResult waitForEnd(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return {TaskResult::Kind::WaitFailed, errno, {}};
    }
    if (WIFSIGNALED(status)) return {TaskResult::Kind::KilledBySignal, WTERMSIG(status), {}};
    return {TaskResult::Kind::Exited, WEXITSTATUS(status), {}};
}

TaskResult notStarted(int error, std::string reason = {}) {
    return {TaskResult::Kind::NotStarted, error, std::move(reason)};
}

std::string taskFileDistrusted(const Status& trust) {
    return "the task can be changed by others than root: " + trust.message();
}

}  // namespace

CommandLineTaskRunner::CommandLineTaskRunner(const FileTrust& trust) : trust_(trust) {}

TaskResult CommandLineTaskRunner::runAndWait(const std::string& commandLine) {
    StartCommand command;
    if (Status resolved = resolveCommandLine(commandLine, command); !resolved)
        return notStarted(ENOENT, resolved.message());
    if (Status trusted = trust_.check(command.taskFile); !trusted)
        return {TaskResult::Kind::Refused, EPERM, taskFileDistrusted(trusted)};
    SpawnSettings settings;
    if (const int error = settings.prepare()) return notStarted(error);
    pid_t child = 0;
    int error = spawn(settings, command, child);
    // An executable text file without a "#!" line is a shell script.
    if (error == ENOEXEC) error = spawn(settings, throughShell(command), child);
    if (error != 0) return notStarted(error);
    return waitForEnd(child);
}

Status checkTaskCanStart(const std::string& commandLine, const std::filesystem::path& settingsFile,
                         const FileTrust& trust) {
    if (Status trusted = trust.check(settingsFile); !trusted)
        return Status::failure("the settings can be changed by others than root: " + trusted.message());
    StartCommand command;
    if (Status resolved = resolveCommandLine(commandLine, command); !resolved) return resolved;
    if (Status trusted = trust.check(command.taskFile); !trusted) return Status::failure(taskFileDistrusted(trusted));
    return Status::success();
}

}  // namespace quorbel
