/*
 * Relays each protection event from whichever thread raises it to the window's thread. Each
 * override wraps the matching MonitorView call in a lambda, and post() queues that lambda on the
 * window object. post() and detach() share the mutex that guards both pointers, so once detach()
 * has returned no further call is queued.
 */
#include "app/monitor_bridge.h"

#include <QMetaObject>

namespace quorbel {

MonitorBridge::MonitorBridge(QObject* window, MonitorView* view) : window_(window), view_(view) {}

void MonitorBridge::detach() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    view_ = nullptr;
}

template <typename Call>
void MonitorBridge::post(Call call) {
    // Holding the lock while posting: detach() cannot complete in between,
    // and a call posted before it is dropped with the window's events.
    std::lock_guard lock(mutex_);
    if (!window_) return;
    // Copied under the lock so that the queued lambda never reads view_, which detach() may clear
    // later.
    MonitorView* view = view_;
    QMetaObject::invokeMethod(
        window_, [view, call] { call(*view); }, Qt::QueuedConnection);
}

void MonitorBridge::probingImpossible(const Reason& reason) {
    post([reason](MonitorView& view) { view.showProbingImpossible(reason); });
}

void MonitorBridge::probingRestored() {
    post([](MonitorView& view) { view.showProbingRestored(); });
}

void MonitorBridge::triggerFired(const FireReport& report) {
    post([report](MonitorView& view) { view.showTriggerFired(report); });
}

void MonitorBridge::monitoringResumed(const Reason& reason) {
    post([reason](MonitorView& view) { view.showMonitoringResumed(reason); });
}

void MonitorBridge::settingsProblem(const Reason& reason) {
    post([reason](MonitorView& view) { view.showSettingsProblem(reason); });
}

void MonitorBridge::shutdownFinished(const ShutdownReport& report) {
    post([report](MonitorView& view) { view.showShutdownFinished(report); });
}

}  // namespace quorbel
