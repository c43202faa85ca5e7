#pragma once

#include <mutex>
#include <string>

namespace quorbel {

// What the service tells systemd through $NOTIFY_SOCKET (sd_notify(3)).
// Without that variable, as when started by hand, every call does nothing.
class ServiceNotifier {
public:
    ServiceNotifier();

    void ready(const std::string& status);
    void reloading();
    void stopping(const std::string& status);
    // Sent only when the text changed since the last one.
    void status(const std::string& status);
    // Only when the unit asked for a watchdog ($WATCHDOG_USEC).
    void watchdog();

private:
    void send(const std::string& message);

    bool watchdogEnabled_ = false;
    std::mutex mutex_;
    std::string lastStatus_;
};

}  // namespace quorbel
