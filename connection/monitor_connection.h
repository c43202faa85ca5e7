#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "hostdata/host_table.h"
#include "hostdata/settings_store.h"
#include "monitor/monitor_events.h"
#include "monitor/response_history.h"
#include "presenter/host_list_view.h"
#include "presenter/main_window_presenter.h"
#include "presenter/main_window_rules.h"
#include "presenter/monitor_news.h"
#include "presenter/monitor_phase.h"
#include "shutdown/shutdown_report.h"

namespace quorbel {

// What the list shows and what the monitor is doing: decided by the presenter.
using presenter::MonitorPhase;
using presenter::RowsShown;

// Shares of answered rounds; nothing when the host had no round in that time.
struct AnsweredShares {
    std::optional<double> lastHour;
    std::optional<double> lastDay;
};

// How much of a host's past history() holds.
enum class HistorySpan {
    LastDay,       // every round of the last 24 hours
    RecentRounds,  // only the last few rounds a service publishes
};

// What the main window does with the news, on the window's thread.
class MonitorView {
public:
    virtual ~MonitorView() = default;
    // From this program's own monitor, or a fire a service's state newly shows.
    virtual void showNews(const presenter::News& news) = 0;
    // From a service seen through its state file: the status bar's whole
    // text, and what the service is doing. A fire the state newly shows
    // comes through showNews() first.
    virtual void showServiceState(const std::string& status, RowsShown rows, MonitorPhase phase) = 0;
    // What the operator must hear of at once, over the window: an edit the
    // service was not told of.
    virtual void warn(std::string_view caption, const std::string& text) = 0;
};

// What closing the window does to the machine's protection.
using presenter::ClosingEffect;

// What the main window shows and edits: the monitor this program runs
// (LocalMonitor), or a running quorbeld seen through its state file
// (ServiceView). Each program's window drives it from its own thread:
// it wakes that thread for the news, or reads it every newsInterval().
class MonitorConnection : public presenter::MonitorReadings {
public:
    virtual ~MonitorConnection() = default;

    // The rows now and every change from here on, possibly on another
    // thread (see HostTable::setObserver); an empty observer detaches.
    virtual std::vector<IdentifiedRow> observeRows(HostTable::Observer observer) = 0;
    // Where the news goes, on the window's thread, until called with nullptr.
    // `wake`, called from any thread, asks the window's thread to call
    // readNews() soon; false when it could not ask (the next news asks again).
    virtual void setView(MonitorView* view, std::function<bool()> wake) = 0;
    // On the window's thread: the news waiting, to the view.
    virtual void readNews() = 0;
    // How often the window's thread calls readNews() of its own accord, for
    // a monitor that cannot wake it; nothing for one that does.
    virtual std::optional<std::chrono::milliseconds> newsInterval() const = 0;

    // The refresh button: a round now, or a fresh look at the service.
    virtual void refresh() = 0;
    // Adds or removes a host and saves the list; a failure says why. A host
    // added to this program's own list stays there when the save fails.
    virtual HostAdded addHost(std::string name, std::string address) = 0;
    virtual Status removeHost(std::optional<RowId> host) = 0;
    // The settings the settings window edits, from now until settingsClosed().
    virtual std::shared_ptr<SettingsStore> openSettings() = 0;
    virtual void settingsClosed() = 0;

    // The row's outcomes, oldest first (see historySpan()); empty for an unknown row.
    virtual std::vector<RoundOutcome> history(RowId row) const = 0;
    virtual AnsweredShares answeredShares(RowId row) const = 0;
    // answeredLastHour(), the last hour's share alone, is cheap enough to ask
    // for every host; triggerSettings() gives the tray's progress and the
    // fire's notice.
    virtual HistorySpan historySpan() const = 0;

    // What loading the host list found, for the status bar; empty when all is well.
    virtual std::string hostListNotice() const = 0;
    virtual ClosingEffect closingEffect() const = 0;
};

}  // namespace quorbel
