/*
 * Runs a check in a forked child that has a mount namespace of its own, in which given directories
 * are bound over themselves read-only, and brings the check's answer back through a pipe.
 * enterReadOnlyView makes system calls only, so it also serves a child between fork and exec.
 * inReadOnlyView forks, calls it, runs the body and writes what the body returned. The parent then
 * reads until the pipe ends and reaps the child. A lone kNoView byte from the child means the view
 * could not be made.
 */
#include "tests/support/read_only_view.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/child_process.h"

namespace quorbel::testing {
namespace {

// What the child writes first when the view could not be made.
constexpr char kNoView = '!';

}  // namespace

int enterReadOnlyView(const char* const* directories, std::size_t count) {
    // The new namespace starts as a copy of the mounts, so the binds below change only this
    // process's view.
    if (::unshare(CLONE_NEWNS) != 0) return errno;
    // Nothing done here may reach the machine's own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
    for (std::size_t index = 0; index < count; ++index) {
        if (::mount(directories[index], directories[index], nullptr, MS_BIND | MS_REC, nullptr) != 0) return errno;
        // With MS_BIND, the remount changes only this bind's read-only flag; the filesystem stays
        // writable through every other mount of it.
        if (::mount(nullptr, directories[index], nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) return errno;
    }
    return 0;
}

std::optional<std::string> inReadOnlyView(const std::filesystem::path& directory,
                                          const std::function<std::string()>& body) {
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) return "cannot make a pipe for the child";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return "cannot fork";
    }
    if (child == 0) {
        ::close(report[0]);
        const char* const directories[] = {directory.c_str()};
        std::string result;
        // A failure is sent as the single kNoView byte, since the child's exit status is 0 either
        // way.
        if (enterReadOnlyView(directories, 1) != 0)
            result = std::string(1, kNoView);
        else
            result = body();
        const char* bytes = result.data();
        std::size_t left = result.size();
        // Loops over short writes; on an error it stops, and the parent gets what was written so
        // far.
        while (left > 0) {
            const ssize_t written = ::write(report[1], bytes, left);
            if (written <= 0) break;
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    // The parent closed its own write end just before, so the pipe reaches its end once the child
    // exits.
    std::string result = readAll(report[0]);
    ::close(report[0]);
    int status = 0;
    // Retried on EINTR, so the child is always reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (result == std::string(1, kNoView)) return std::nullopt;
    // The child always ends through _exit(0), so this catches a body that crashed or was killed;
    // the text written before that is kept.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not end normally: " + result;
    return result;
}

}  // namespace quorbel::testing
