/*
 * Wraps POSIX calls for tests that start children: readAll drains a descriptor, reapIfEnded polls
 * a child without blocking, and stopChild sends SIGTERM, polls reapIfEnded every 10 ms until the
 * grace runs out, then sends SIGKILL and waits. finishedProcess forks a child that exits at once.
 */
#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace quorbel::testing {

std::string readAll(int descriptor) {
    std::string text;
    char chunk[4096];
    while (true) {
        const ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count > 0) {
            text.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return text;
        }
    }
}

bool reapIfEnded(pid_t& pid) {
    if (pid < 0) return true;
    int status = 0;
    // Only 0 means still running; a pid or -1 both count as ended.
    if (::waitpid(pid, &status, WNOHANG) == 0) return false;
    pid = -1;
    return true;
}

void stopChild(pid_t& pid, std::chrono::milliseconds grace) {
    if (reapIfEnded(pid)) return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!reapIfEnded(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            int status = 0;
            // Blocks until the killed child is reaped, retrying only when a signal interrupts the
            // wait.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

pid_t finishedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    // A failed fork leaves child at -1, so the wait is skipped and -1 returned.
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return child;
}

}  // namespace quorbel::testing
