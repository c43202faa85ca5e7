/*
 * Blocks SIGTERM, SIGINT and SIGHUP and reads them from a signalfd, so the main loop takes them as
 * plain reads rather than in asynchronous handlers. open must succeed before wait. Each wait
 * returns one signal, with SIGHUP as Reload and the others as Stop.
 */
#include "daemon/service_signals.h"

#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "common/system_error.h"

namespace quorbel {
namespace {

std::string signalName(int number) {
    // sigabbrev_np gives the name without "SIG", or null for a number it does not know.
    const char* name = ::sigabbrev_np(number);
    return name ? std::string("SIG") + name : "signal " + std::to_string(number);
}

}  // namespace

Status ServiceSignals::open() {
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&signals, number);
    // Blocked first, so the signals queue for the descriptor instead of taking their default
    // action.
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0)
        return Status::failure("cannot block the service's signals: " + systemErrorText(error));
    descriptor_ = FileDescriptor(::signalfd(-1, &signals, SFD_CLOEXEC));
    if (!descriptor_.valid()) return Status::failure("cannot watch the service's signals: " + systemErrorText(errno));
    return Status::success();
}

std::optional<ServiceSignal> ServiceSignals::wait(std::string& cause) {
    for (;;) {
        signalfd_siginfo information{};
        const ssize_t count = ::read(descriptor_.get(), &information, sizeof information);
        if (count < 0 && errno == EINTR) continue;
        // Interrupted reads retry; any other error or a short read gives nothing.
        if (count != static_cast<ssize_t>(sizeof information)) return std::nullopt;
        const int number = static_cast<int>(information.ssi_signo);
        cause = "received " + signalName(number);
        return number == SIGHUP ? ServiceSignal::Reload : ServiceSignal::Stop;
    }
}

}  // namespace quorbel
