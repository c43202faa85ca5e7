#pragma once

#include <QObject>
#include <mutex>
#include <string>

#include "coordinator/protection.h"
#include "monitor/monitor_events.h"
#include "shutdown/shutdown_report.h"

namespace quorbel {

// What the main window does with the monitor's news, on the GUI thread.
class MonitorView {
public:
    virtual ~MonitorView() = default;
    virtual void showProbingImpossible(const std::string& reason) = 0;
    virtual void showProbingRestored() = 0;
    virtual void showTriggerFired(const FireReport& report) = 0;
    virtual void showShutdownFinished(const ShutdownReport& report) = 0;
    virtual void showMonitoringResumed(const std::string& reason) = 0;
};

// Carries the news from the monitor's threads to the main window's. The
// job may outlive the window: after detach() nothing reaches it any more.
class MonitorBridge : public ProtectionEvents {
public:
    MonitorBridge(QObject* window, MonitorView* view);
    void detach();

    void probingImpossible(const std::string& reason) override;
    void probingRestored() override;
    void triggerFired(const FireReport& report) override;
    void monitoringResumed(const std::string& reason) override;
    void shutdownFinished(const ShutdownReport& report) override;

private:
    template <typename Call>
    void post(Call call);

    std::mutex mutex_;
    QObject* window_;
    MonitorView* view_;
};

}  // namespace quorbel
