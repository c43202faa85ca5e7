#include "shutdown/command_line_task_runner.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/file_descriptor.h"
#include "shutdown/command_line.h"

extern char** environ;

namespace quorbel {

// How many children left running at their time limit have not ended yet.
struct CommandLineTaskRunner::LeftRunning {
    std::atomic<int> count{0};
};

namespace {

using LeftRunning = CommandLineTaskRunner::LeftRunning;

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

    // Returns 0 or an errno value. In a group of its own, the task and
    // whatever it starts can be killed together.
    int prepare(bool ownGroup) {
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
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (ownGroup) {
            if (const int error = ::posix_spawnattr_setpgroup(&attributes_, 0)) return error;
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        return ::posix_spawnattr_setflags(&attributes_, flags);
    }

    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    int attributesError_ = 0;
    int actionsError_ = 0;
};

// This program's environment with `extra` set over it, as "NAME=value" texts.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced =
            std::any_of(extra.begin(), extra.end(), [name](const auto& variable) { return variable.first == name; });
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

// Pointers into `texts`, ended by a null pointer, as exec wants them.
std::vector<char*> pointerArray(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Returns 0 or an errno value; posix_spawn reports the exec's failure too.
int spawn(const SpawnSettings& settings, const StartCommand& command, std::vector<std::string> environment,
          pid_t& child) {
    std::vector<std::string> arguments = command.arguments;
    const std::vector<char*> argv = pointerArray(arguments);
    const std::vector<char*> envp = pointerArray(environment);
    return ::posix_spawn(&child, command.program.c_str(), settings.actions(), settings.attributes(), argv.data(),
                         envp.data());
}

TaskResult waitForEnd(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return {TaskResult::Kind::WaitFailed, errno, Reason::system(errnoError(errno))};
    }
    if (WIFSIGNALED(status)) return {TaskResult::Kind::KilledBySignal, WTERMSIG(status), {}};
    return {TaskResult::Kind::Exited, WEXITSTATUS(status), {}};
}

using SteadyClock = std::chrono::steady_clock;

// A descriptor that becomes readable when `child` ends, or -1. Called
// directly: glibc 2.36 declares pidfd_open() without C linkage for C++.
int openProcessDescriptor(pid_t child) { return static_cast<int>(::syscall(SYS_pidfd_open, child, 0)); }

// Tells when a child has ended, leaving its status for waitForEnd().
class ChildEndWatch {
public:
    explicit ChildEndWatch(pid_t child) : child_(child), descriptor_(openProcessDescriptor(child)) {}

    // Whether the child ended by `deadline`.
    bool endedBy(SteadyClock::time_point deadline) const {
        return descriptor_.valid() ? pollDescriptor(deadline) : pollStatus(deadline);
    }

private:
    pid_t child_;
    FileDescriptor descriptor_;

    static int millisecondsUntil(SteadyClock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    }

    bool pollDescriptor(SteadyClock::time_point deadline) const {
        pollfd entry{descriptor_.get(), POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
            if (ready > 0) return true;
            if (ready == 0) return false;
            // Without a working descriptor, asking for the status is the next best.
            if (errno != EINTR) return pollStatus(deadline);
        }
    }

    // For kernels without process descriptors: asks every tenth of a second.
    bool pollStatus(SteadyClock::time_point deadline) const {
        constexpr std::chrono::milliseconds kStep{100};
        for (;;) {
            siginfo_t info{};
            // An error (e.g. the system reaped it) is left for waitForEnd() to report.
            if (::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
                return errno != EINTR;
            if (info.si_pid == child_) return true;
            const auto now = SteadyClock::now();
            if (now >= deadline) return false;
            std::this_thread::sleep_for(std::min<SteadyClock::duration>(kStep, deadline - now));
        }
    }
};

// A thread of its own waits for a child left running, so it is reaped
// whenever it ends without holding anyone up, and counted as running till then.
void reapLater(pid_t child, const std::shared_ptr<LeftRunning>& leftRunning) {
    ++leftRunning->count;
    try {
        std::thread([child, leftRunning] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
            --leftRunning->count;
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this program
        // ends, and counts as running, since nothing sees it end.
    }
}

// Kills the task's whole group (it leads it) and reaps the task.
TaskResult endGroup(pid_t child, std::string why) {
    ::kill(-child, SIGKILL);
    waitForEnd(child);
    return {TaskResult::Kind::Ended, SIGKILL, Reason::englishOnly(std::move(why))};
}

TaskResult waitWithin(pid_t child, const TaskWait& wait, std::chrono::milliseconds reportPeriod,
                      const std::shared_ptr<LeftRunning>& leftRunning) {
    const ChildEndWatch watch(child);
    const auto start = SteadyClock::now();
    const auto deadline =
        wait.limit > std::chrono::seconds::zero() ? start + wait.limit : SteadyClock::time_point::max();
    auto nextReport = start + reportPeriod;
    for (;;) {
        auto wake = std::min(deadline, nextReport);
        if (wait.abandon) wake = std::min(wake, SteadyClock::now() + kAbandonCheckPeriod);
        if (watch.endedBy(wake)) return waitForEnd(child);
        if (wait.abandon && *wait.abandon) return endGroup(child, "its caller gave up waiting for it");
        const auto now = SteadyClock::now();
        if (now >= deadline && wait.endAtLimit)
            return endGroup(child, "still running after " + std::to_string(wait.limit.count()) + " s, its time limit");
        if (now >= deadline) {
            reapLater(child, leftRunning);
            return {TaskResult::Kind::TimedOut, static_cast<int>(wait.limit.count()), {}};
        }
        if (now >= nextReport) {
            if (wait.stillRunning) wait.stillRunning(now - start);
            nextReport += reportPeriod;
        }
    }
}

TaskResult notStarted(int error) { return {TaskResult::Kind::NotStarted, error, Reason::system(errnoError(error))}; }

TaskResult notStarted(int error, const Status& reason) { return {TaskResult::Kind::NotStarted, error, reason.reason()}; }

}  // namespace

CommandLineTaskRunner::CommandLineTaskRunner(const FileTrust& trust, std::chrono::milliseconds reportPeriod,
                                             std::string role)
    : trust_(trust),
      reportPeriod_(std::max(reportPeriod, std::chrono::milliseconds(1))),
      role_(std::move(role)),
      leftRunning_(std::make_shared<LeftRunning>()) {}

bool CommandLineTaskRunner::taskLeftRunning() const { return leftRunning_->count > 0; }

TaskResult CommandLineTaskRunner::runAndWait(const std::string& commandLine, const TaskWait& wait) {
    StartCommand command;
    if (Status resolved = resolveCommandLine(commandLine, command); !resolved) return notStarted(ENOENT, resolved);
    if (Status trusted = trust_.check(command.taskFile); !trusted) {
        const Status refused = taskFileDistrusted(role_, trusted);
        return {TaskResult::Kind::Refused, EPERM, refused.reason()};
    }
    SpawnSettings settings;
    if (const int error = settings.prepare(wait.endAtLimit || wait.abandon)) return notStarted(error);
    const std::vector<std::string> environment = environmentWith(wait.environment);
    pid_t child = 0;
    int error = spawn(settings, command, environment, child);
    // An executable text file without a "#!" line is a shell script.
    if (error == ENOEXEC) error = spawn(settings, throughShell(command), environment, child);
    if (error != 0) return notStarted(error);
    return waitWithin(child, wait, reportPeriod_, leftRunning_);
}

}  // namespace quorbel
