#pragma once

#include <windows.h>

#include <deque>
#include <mutex>
#include <string>
#include <variant>

#include "common/status.h"
#include "coordinator/protection.h"
#include "hostdata/host_table.h"
#include "shutdown/shutdown_report.h"

namespace quorbel::win32 {

// One piece of news for the main window, made on another thread.
struct ProbingImpossible {
    Reason reason;
};
struct ProbingRestored {};
struct MonitoringResumed {
    Reason reason;
};
// A save of the host list made away from the window's thread.
struct HostListSaved {
    Status result;
};
using News = std::variant<TableChange, ProbingImpossible, ProbingRestored, FireReport, MonitoringResumed,
                          ShutdownReport, HostListSaved>;

// Hands what the job's threads report to the window's thread: the news
// waits in a queue and one posted message wakes the window to read it. The
// window is never touched from another thread.
class MonitorNews : public ProtectionEvents {
public:
    explicit MonitorNews(HWND window) : window_(window) {}

    void add(News news);
    std::deque<News> take();
    // From here on news is dropped: the window is going.
    void detach();

    void probingImpossible(const Reason& reason) override { add(ProbingImpossible{reason}); }
    void probingRestored() override { add(ProbingRestored{}); }
    void triggerFired(const FireReport& report) override { add(report); }
    void monitoringResumed(const Reason& reason) override { add(MonitoringResumed{reason}); }
    void shutdownFinished(const ShutdownReport& report) override { add(report); }

private:
    std::mutex mutex_;
    HWND window_;
    std::deque<News> queue_;
    bool wakePosted_ = false;
};

}  // namespace quorbel::win32
