#include <windows.h>

#include "daemon/service_notifier.h"
#include "daemon/windows_service.h"

namespace quorbel {
namespace {

constexpr unsigned long kStopWaitHintMs = 30000;

}  // namespace

// The service control manager keeps a state, no text: the text goes to the
// state file and the log. Its stuck-service check is the wait hint of a
// pending state, so there is no watchdog to feed while running.
ServiceNotifier::ServiceNotifier() = default;

void ServiceNotifier::ready(const std::string& status) {
    {
        std::lock_guard lock(mutex_);
        lastStatus_ = status;
    }
    reportServiceState(SERVICE_RUNNING);
}

void ServiceNotifier::reloading() {}

void ServiceNotifier::stopping(const std::string&) { reportServiceState(SERVICE_STOP_PENDING, kStopWaitHintMs); }

void ServiceNotifier::status(const std::string& status) {
    std::lock_guard lock(mutex_);
    lastStatus_ = status;
}

void ServiceNotifier::watchdog() {}

void ServiceNotifier::send(const std::string&) {}

}  // namespace quorbel
