/*
 * Starts programs without a shell through posix_spawnp, and collects their merged output, exit
 * code and wall time. It also builds modified copies of this process's environment for them to
 * use. runAndWait ties the helpers together in a fixed order: it opens a close-on-exec pipe,
 * spawns the program with the pipe's write end as its stdout and stderr, reads to end of file,
 * then waits for the exit.
 */
#include "bench/child_process.h"

#include "tests/support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

extern char** environ;

namespace quorbel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers point into `texts`, which must outlive them. The trailing null ends the argument
// list, as exec requires.
std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int waitForExit(pid_t child) {
    int status = 0;
    // The wait is retried when a signal interrupts it. Any other error gives -1, and so does a
    // child killed by a signal.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exitCodeOf(status);
}

// Starts `arguments` with this process's environment, stdin from /dev/null
// and stdout and stderr on `output`. Returns the child's id, or -1.
pid_t spawn(const std::vector<std::string>& arguments, int output) {
    if (arguments.empty()) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // In the child, dup2 clears close-on-exec on the copies, so stdout and stderr survive the exec
    // while the pipe's own ends close.
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    std::vector<char*> argv = pointersTo(arguments);
    pid_t child = -1;
    const int failed = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : child;
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& settings,
                                         const std::vector<std::string>& removals) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = nameOf(text);
        // A setting replaces the inherited variable of the same name and goes at the end. For
        // example, with QT_QPA_PLATFORM=offscreen set, the inherited QT_QPA_PLATFORM is dropped
        // and the new one comes last.
        const bool replaced = std::any_of(settings.begin(), settings.end(),
                                          [&](const std::string& setting) { return nameOf(setting) == name; });
        const bool removed = std::find(removals.begin(), removals.end(), name) != removals.end();
        if (!replaced && !removed) environment.push_back(text);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

CompletedRun runAndWait(const std::vector<std::string>& arguments) {
    CompletedRun run;
    int pipeEnds[2];
    // If the pipe cannot be made, the run comes back with exit code -1 and empty output.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return run;
    const Clock::time_point start = Clock::now();
    const pid_t child = spawn(arguments, pipeEnds[1]);
    ::close(pipeEnds[1]);
    if (child < 0) {
        ::close(pipeEnds[0]);
        run.output = "cannot start " + (arguments.empty() ? std::string("nothing") : arguments[0]);
        return run;
    }
    // Reading to end of file before waiting keeps a talkative child from filling the pipe and
    // blocking while this process waits for it.
    run.output = testing::readAll(pipeEnds[0]);
    ::close(pipeEnds[0]);
    run.exitCode = waitForExit(child);
    run.wallSeconds = secondsSince(start);
    return run;
}

}  // namespace quorbel::bench
