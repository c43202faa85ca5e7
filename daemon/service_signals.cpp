#include "daemon/service_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "common/system_error.h"

namespace quorbel {

Status ServiceSignals::open() {
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&signals, number);
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0)
        return Status::failure("cannot block the service's signals: " + systemErrorText(error));
    descriptor_ = FileDescriptor(::signalfd(-1, &signals, SFD_CLOEXEC));
    if (!descriptor_.valid()) return Status::failure("cannot watch the service's signals: " + systemErrorText(errno));
    return Status::success();
}

std::optional<ServiceSignal> ServiceSignals::wait(int& signalNumber) {
    for (;;) {
        signalfd_siginfo information{};
        const ssize_t count = ::read(descriptor_.get(), &information, sizeof information);
        if (count < 0 && errno == EINTR) continue;
        if (count != static_cast<ssize_t>(sizeof information)) return std::nullopt;
        signalNumber = static_cast<int>(information.ssi_signo);
        return signalNumber == SIGHUP ? ServiceSignal::Reload : ServiceSignal::Stop;
    }
}

}  // namespace quorbel
