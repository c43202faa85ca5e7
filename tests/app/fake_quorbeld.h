#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace quorbel::testing {

// A child process the kernel names "quorbeld", as a state file or a lock
// file would name the service, that tells the test each SIGHUP it gets.
class FakeQuorbeld {
public:
    FakeQuorbeld() {
        if (::pipe(pipe_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) runChild();
        ::close(pipe_[1]);
        pipe_[1] = -1;
        // Ready once it answers SIGHUP rather than dying of it.
        if (!readByte(std::chrono::seconds(5))) stop();
    }
    ~FakeQuorbeld() {
        stop();
        if (pipe_[0] >= 0) ::close(pipe_[0]);
    }
    FakeQuorbeld(const FakeQuorbeld&) = delete;
    FakeQuorbeld& operator=(const FakeQuorbeld&) = delete;

    // Its pid while it runs, -1 after stop().
    long pid() const { return pid_; }
    // One SIGHUP within `timeout`.
    bool waitForReload(std::chrono::milliseconds timeout) { return readByte(timeout); }
    // Ends it and reaps it: its pid names no process any more.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    static inline int childWriteEnd = -1;

    // Only calls a forked child of a threaded process may make.
    [[noreturn]] void runChild() {
        ::close(pipe_[0]);
        childWriteEnd = pipe_[1];
        ::prctl(PR_SET_NAME, "quorbeld", 0, 0, 0);
        struct sigaction action {};
        action.sa_handler = [](int) { [[maybe_unused]] const ssize_t written = ::write(childWriteEnd, "h", 1); };
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGHUP, &action, nullptr);
        [[maybe_unused]] const ssize_t ready = ::write(childWriteEnd, "r", 1);
        for (;;) ::pause();
    }

    bool readByte(std::chrono::milliseconds timeout) {
        pollfd entry{pipe_[0], POLLIN, 0};
        char byte = 0;
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1 && ::read(pipe_[0], &byte, 1) == 1;
    }

    int pipe_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace quorbel::testing
