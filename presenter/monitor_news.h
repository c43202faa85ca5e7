#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

#include "common/status.h"
#include "coordinator/protection.h"
#include "hostdata/host_table.h"
#include "monitor/monitor_events.h"
#include "shutdown/shutdown_report.h"

namespace quorbel::presenter {

class MainWindowPresenter;

// One piece of news for the main window, made on another thread.
struct ProbingImpossible {
    Reason reason;
};
struct ProbingRestored {};
struct MonitoringResumed {
    Reason reason;
};
// Why the settings file is not obeyed now, or "" once it is again.
struct SettingsProblem {
    Reason reason;
};
// Every answer of a burst is in and decided on.
struct BurstEnded {};
// A save of the host list made away from the window's thread.
struct HostListSaved {
    Status result;
};
using News = std::variant<TableChange, ProbingImpossible, ProbingRestored, FireReport, MonitoringResumed,
                          SettingsProblem, ShutdownReport, HostListSaved, BurstEnded>;

// Hands what the job's threads report to the window's thread: the news
// waits in a queue, and one wake-up asks the window's thread to take it.
// The window is never touched from another thread; the job may outlive it,
// and after detach() nothing reaches it any more.
class MonitorNews : public ProtectionEvents {
public:
    // `wake`, called from any thread, asks the window's thread to take() the
    // news soon; false when it could not ask (the next news asks again).
    explicit MonitorNews(std::function<bool()> wake) : wake_(std::move(wake)) {}

    void add(News news);
    std::deque<News> take();
    // From here on news is dropped: the window is going.
    void detach();

    void probingImpossible(const Reason& reason) override { add(ProbingImpossible{reason}); }
    void probingRestored() override { add(ProbingRestored{}); }
    void triggerFired(const FireReport& report) override { add(report); }
    void monitoringResumed(const Reason& reason) override { add(MonitoringResumed{reason}); }
    void settingsProblem(const Reason& reason) override { add(SettingsProblem{reason}); }
    void shutdownFinished(const ShutdownReport& report) override { add(report); }
    void burstEnded() override { add(BurstEnded{}); }

private:
    std::mutex mutex_;
    std::function<bool()> wake_;
    std::deque<News> queue_;
    bool wakeAsked_ = false;
    bool detached_ = false;
};

// What the main window makes of a piece of news, the list's own changes
// aside: the window's list applies those.
void deliver(const News& news, MainWindowPresenter& presenter);

}  // namespace quorbel::presenter
