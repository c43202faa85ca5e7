#include "daemon/service_notifier.h"

#include <time.h>

#include <systemd/sd-daemon.h>

namespace quorbel {
namespace {

// RELOADING=1 carries the time it began, so systemd can tell one reload from
// the next.
std::string monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::to_string(static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
    std::uint64_t interval = 0;
    watchdogEnabled_ = ::sd_watchdog_enabled(0, &interval) > 0;
}

void ServiceNotifier::ready(const std::string& status) {
    {
        std::lock_guard lock(mutex_);
        lastStatus_ = status;
    }
    send("READY=1\nSTATUS=" + status);
}

void ServiceNotifier::reloading() { send("RELOADING=1\nMONOTONIC_USEC=" + monotonicMicroseconds()); }

void ServiceNotifier::stopping(const std::string& status) { send("STOPPING=1\nSTATUS=" + status); }

void ServiceNotifier::status(const std::string& status) {
    {
        std::lock_guard lock(mutex_);
        if (status == lastStatus_) return;
        lastStatus_ = status;
    }
    send("STATUS=" + status);
}

void ServiceNotifier::watchdog() {
    if (watchdogEnabled_) send("WATCHDOG=1");
}

// A failure to notify is not one to stop protecting the machine for: systemd
// restarts a service that never said it was ready.
void ServiceNotifier::send(const std::string& message) { ::sd_notify(0, message.c_str()); }

}  // namespace quorbel
