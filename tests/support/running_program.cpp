/*
 * Starts the program under test as a forked child and reads its standard output through a pipe.
 * The child is put into a given network namespace, and optionally gets read-only directories,
 * loses CAP_NET_RAW and runs as another user. start prepares descriptors, a capability set and
 * argument and environment arrays into a ChildPlan before fork. runChild then applies them in a
 * fixed order and execs. In the parent, readUntil alone reads the pipe and splits it into lines;
 * waitForLine, readFor and waitForExit bound their waits by deadlines built on it.
 */
#include "tests/support/running_program.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/network_namespace.h"
#include "tests/support/read_only_view.h"

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kStopTimeout = 5s;

// Owns a descriptor until it is handed on.
class Descriptor {
public:
    // -1 means nothing is owned, and reset() then closes nothing.
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }
    // After release the destructor closes nothing; start uses it to hand the pipe's read end to
    // the RunningProgram.
    int release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    void reset() {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
    }

private:
    int descriptor_;
};

struct CapabilitiesRelease {
    void operator()(_cap_struct* capabilities) const { ::cap_free(capabilities); }
};
using Capabilities = std::unique_ptr<_cap_struct, CapabilitiesRelease>;

// Everything the child needs, prepared before fork: after it the child may
// only make system calls.
struct ChildPlan {
    // Pointers into strings that are local to start; the child sees them through its copy of the
    // parent's memory.
    std::vector<char*> arguments;
    std::vector<char*> environment;
    const char* workingDirectory = nullptr;
    int network = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
    cap_t withoutRawSockets = nullptr;  // null: keep the capabilities
    std::vector<const char*> readOnlyDirectories;
    bool changeUser = false;
    uid_t user = 0;
    gid_t group = 0;
};

// Builds a null-terminated array for execve, e.g. {"a", "b"} gives {a's data, b's data, nullptr}.
// The pointers stay valid only while `texts` is neither resized nor destroyed.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The current capabilities without CAP_NET_RAW anywhere.
Capabilities capabilitiesWithoutRawSockets() {
    // A copy of this process's capability sets with the bit cleared in all three. Null on any
    // failure, which start reports.
    Capabilities capabilities(::cap_get_proc());
    if (!capabilities) return nullptr;
    const cap_value_t rawSockets[] = {CAP_NET_RAW};
    for (const cap_flag_t set : {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE})
        if (::cap_set_flag(capabilities.get(), set, 1, rawSockets, CAP_CLEAR) != 0) return nullptr;
    return capabilities;
}

// Async-signal-safe: says which step failed and with what errno, then ends.
[[noreturn]] void failInChild(int errors, const char* step) {
    // Saved first, since the writes below may change errno.
    const int error = errno;
    char digits[16];
    int length = 0;
    // The digits come out backwards, e.g. errno 13 gives '3' then '1', and are written from the
    // end. The `length == 0` test makes errno 0 print as "0".
    for (int rest = error; length == 0 || rest > 0; rest /= 10) digits[length++] = static_cast<char>('0' + rest % 10);
    const char prefix[] = "cannot start the program: ";
    [[maybe_unused]] ssize_t ignored = ::write(errors, prefix, sizeof prefix - 1);
    ignored = ::write(errors, step, std::strlen(step));
    // 15 is the length of " failed, errno ".
    ignored = ::write(errors, " failed, errno ", 15);
    while (length > 0) ignored = ::write(errors, &digits[--length], 1);
    ignored = ::write(errors, "\n", 1);
    ::_exit(127);
}

[[noreturn]] void runChild(const ChildPlan& plan) {
    // The descriptor was opened in start from the namespace's file; the child joins it before any
    // other step.
    if (::setns(plan.network, CLONE_NEWNET) != 0) failInChild(plan.errors, "setns");
    if (!plan.readOnlyDirectories.empty()) {
        // enterReadOnlyView returns the error instead of setting errno, so it is copied into errno
        // for failInChild.
        if (const int error = enterReadOnlyView(plan.readOnlyDirectories.data(), plan.readOnlyDirectories.size());
            error != 0) {
            errno = error;
            failInChild(plan.errors, "a read-only view of the directories");
        }
    }
    if (plan.withoutRawSockets) {
        // The bounding set first: exec as root refills the permitted set from it.
        if (::prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0) failInChild(plan.errors, "PR_CAPBSET_DROP");
        // Ambient capabilities are cleared too, so none is carried across exec. cap_set_proc then
        // takes CAP_NET_RAW out of the effective, permitted and inheritable sets.
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
            failInChild(plan.errors, "PR_CAP_AMBIENT_CLEAR_ALL");
        if (::cap_set_proc(plan.withoutRawSockets) != 0) failInChild(plan.errors, "cap_set_proc");
    }
    // Last: joining the namespaces above needs root.
    if (plan.changeUser) {
        // In this order because once setuid has dropped root, the groups can no longer be changed.
        if (::setgroups(0, nullptr) != 0) failInChild(plan.errors, "setgroups");
        if (::setgid(plan.group) != 0) failInChild(plan.errors, "setgid");
        if (::setuid(plan.user) != 0) failInChild(plan.errors, "setuid");
    }
    // Standard output becomes the pipe's write end, and standard error the error log.
    if (::dup2(plan.input, STDIN_FILENO) < 0 || ::dup2(plan.output, STDOUT_FILENO) < 0 ||
        ::dup2(plan.errors, STDERR_FILENO) < 0)
        failInChild(plan.errors, "dup2");
    // Nothing of the test's own may leak into the program.
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    // After the change of user, so entering the directory is checked with the program's own user.
    if (::chdir(plan.workingDirectory) != 0) failInChild(STDERR_FILENO, "chdir");
    ::execve(plan.arguments[0], plan.arguments.data(), plan.environment.data());
    // execve returns only when it failed.
    failInChild(STDERR_FILENO, "execve");
}

}  // namespace

std::unique_ptr<RunningProgram> RunningProgram::start(const ProgramLaunch& launch, std::string& failure) {
    if (!launch.network) {
        failure = "no network namespace given; the program never runs in the machine's own network";
        return nullptr;
    }
    // The directory where named network namespaces are kept, as created by ip netns.
    const std::string networkPath = "/var/run/netns/" + launch.network->name();
    Descriptor network(::open(networkPath.c_str(), O_RDONLY | O_CLOEXEC));
    Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Truncated, so the log holds only this run's errors; readable by the owner only.
    Descriptor errors(::open(launch.errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    int pipeEnds[2] = {-1, -1};
    // On failure both ends are -1. The check of readEnd below catches that for the write end too.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) pipeEnds[0] = pipeEnds[1] = -1;
    Descriptor readEnd(pipeEnds[0]);
    Descriptor writeEnd(pipeEnds[1]);
    if (network.get() < 0 || input.get() < 0 || errors.get() < 0 || readEnd.get() < 0) {
        failure = "cannot prepare the child's descriptors: " + std::string(std::strerror(errno));
        return nullptr;
    }

    Capabilities withoutRawSockets;
    if (launch.rawSockets == RawSockets::Refused) {
        withoutRawSockets = capabilitiesWithoutRawSockets();
        if (!withoutRawSockets) {
            failure = "cannot prepare a capability set without CAP_NET_RAW";
            return nullptr;
        }
    }

    // The executable's path is both argv[0] and the path given to execve.
    std::vector<std::string> arguments{launch.executable.string()};
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    // Copied because pointersTo needs strings it may point into.
    std::vector<std::string> environment = launch.environment;
    const std::string workingDirectory = launch.workingDirectory.string();
    ChildPlan plan;
    plan.arguments = pointersTo(arguments);
    plan.environment = pointersTo(environment);
    plan.workingDirectory = workingDirectory.c_str();
    plan.network = network.get();
    plan.input = input.get();
    plan.output = writeEnd.get();
    plan.errors = errors.get();
    // Only borrowed: withoutRawSockets keeps ownership and frees the set when start returns, which
    // is after fork.
    plan.withoutRawSockets = withoutRawSockets.get();
    if (launch.user) {
        plan.changeUser = true;
        plan.user = launch.user->first;
        plan.group = launch.user->second;
    }
    std::vector<std::string> readOnlyDirectories;
    for (const std::filesystem::path& directory : launch.readOnlyDirectories)
        readOnlyDirectories.push_back(directory.string());
    // A second loop, because adding to the first vector while taking c_str() could move the
    // strings and leave earlier pointers dangling.
    for (const std::string& directory : readOnlyDirectories) plan.readOnlyDirectories.push_back(directory.c_str());

    const pid_t pid = ::fork();
    if (pid < 0) {
        failure = "fork failed: " + std::string(std::strerror(errno));
        return nullptr;
    }
    // runChild never returns; it either execs or exits with 127.
    if (pid == 0) runChild(plan);
    // Only the read end is kept. The Descriptors close the write end and the other descriptors as
    // start returns, so the pipe ends once the program's side has closed it.
    return std::unique_ptr<RunningProgram>(new RunningProgram(pid, readEnd.release()));
}

RunningProgram::~RunningProgram() {
    // The child is stopped and reaped before its pipe is closed.
    stop();
    ::close(output_);
}

bool RunningProgram::readUntil(std::chrono::steady_clock::time_point deadline) {
    while (!outputEnded_) {
        // Rounded up, e.g. 1.2 ms left becomes 2 ms, so a little time left still polls. Time
        // already past is clamped to 0, and poll then returns at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{output_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return true;  // deadline reached (or poll failed: nothing more to learn)
        char chunk[4096];
        // 0 means every write end is closed: the output has ended.
        const ssize_t count = ::read(output_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            outputEnded_ = true;
            break;
        }
        // Only complete lines are split off, e.g. "ab" kept and then "c\nd" read gives the line
        // "abc" and keeps "d". Text after the last line break never becomes a line.
        partialLine_.append(chunk, static_cast<std::size_t>(count));
        for (std::size_t end; (end = partialLine_.find('\n')) != std::string::npos;) {
            lines_.push_back(partialLine_.substr(0, end));
            partialLine_.erase(0, end + 1);
        }
        // Hand new lines to the caller before the deadline, so waits end early.
        return true;
    }
    return false;
}

std::optional<std::size_t> RunningProgram::waitForLine(std::size_t from, const LinePredicate& matches,
                                                       std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Only lines not yet checked are scanned: `from` is moved past the checked ones below.
        for (std::size_t index = from; index < lines_.size(); ++index)
            if (matches(lines_[index])) return index;
        from = std::max(from, lines_.size());
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Stops once the output has ended with no new lines. If new lines came with the end, they
        // are scanned first.
        if (!readUntil(deadline) && lines_.size() == from) return std::nullopt;
    }
}

void RunningProgram::readFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // Stops early once the output has ended, since readUntil then returns false.
    while (std::chrono::steady_clock::now() < deadline && readUntil(deadline)) {}
}

bool RunningProgram::isRunning() { return !reapIfEnded(pid_); }

std::optional<int> RunningProgram::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        // WNOHANG, so this only checks and never blocks.
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // A failure other than EINTR, such as a child already reaped elsewhere, ends the wait.
        if (ended < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Keeps the pipe drained, so a chatty program never blocks on it.
        readFor(20ms);
        // Once the output has ended, readFor returns at once, so the sleep keeps this loop from
        // spinning.
        if (outputEnded_) std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

void RunningProgram::stop() { stopChild(pid_, kStopTimeout); }

}  // namespace quorbel::testing
