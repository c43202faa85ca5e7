#pragma once

#include <QObject>
#include <mutex>
#include <string>

#include "app/monitor_connection.h"
#include "coordinator/protection.h"

namespace quorbel {

// Carries the news from the monitor's threads to the main window's. The
// job may outlive the window: after detach() nothing reaches it any more.
class MonitorBridge : public ProtectionEvents {
public:
    MonitorBridge(QObject* window, MonitorView* view);
    void detach();

    void probingImpossible(const Reason& reason) override;
    void probingRestored() override;
    void triggerFired(const FireReport& report) override;
    void monitoringResumed(const Reason& reason) override;
    void settingsProblem(const Reason& reason) override;
    void shutdownFinished(const ShutdownReport& report) override;

private:
    template <typename Call>
    void post(Call call);

    std::mutex mutex_;
    QObject* window_;
    MonitorView* view_;
};

}  // namespace quorbel
