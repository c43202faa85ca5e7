#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "hostdata/host_list_store.h"
#include "hostdata/host_table.h"
#include "hostdata/settings.h"
#include "monitor/monitor_events.h"
#include "presenter/desktop_notices.h"
#include "presenter/main_window_rules.h"
#include "presenter/monitor_phase.h"
#include "presenter/tray_status.h"
#include "shutdown/dry_run_shutdown_backend.h"
#include "shutdown/shutdown_report.h"

namespace quorbel::presenter {

// What the main window draws, as each program draws it. Called on the
// window's own thread.
class MainWindowView {
public:
    virtual ~MainWindowView() = default;
    virtual void showTitle(const std::string& title) = 0;
    // The status bar's line, "" for none; the pane may cut a long one, so the
    // whole text goes in its tooltip too.
    virtual void showStatus(const std::string& text) = 0;
    virtual void showTray(TrayState state, const std::string& toolTip) = 0;
    virtual void showNotice(const Notice& notice) = 0;
    virtual void warn(std::string_view caption, const std::string& text) = 0;
    // A yes/no question; true for yes.
    virtual bool ask(std::string_view caption, std::string_view question) = 0;
    // The rows as the list shows them now.
    virtual std::vector<IdentifiedRow> shownRows() const = 0;
    // The rows added but not in the saved list yet, marked as such until a
    // save of the whole list succeeds; an empty list marks none.
    virtual void showUnsavedRows(const std::vector<RowId>& rows) = 0;
    // Asks for MainWindowPresenter::updateTray() on the window's thread once
    // what is already queued for it has been handled, the list's changes
    // among it: a burst's changes then make one update of the tray and one
    // set of notices. False when it could not ask.
    virtual bool scheduleTrayUpdate() = 0;
};

// What the window reads from the monitor it shows, when it needs it.
class MonitorReadings {
public:
    virtual ~MonitorReadings() = default;
    // The host's share of answered rounds in the last hour; nothing without a round.
    virtual std::optional<double> answeredLastHour(RowId row) const = 0;
    // The settings the trigger and the shutdown act on, read now.
    virtual Settings triggerSettings() const = 0;
    // When the start grace ends, while it holds hosts silent since the
    // start (shown waiting); nothing otherwise.
    virtual std::optional<std::chrono::system_clock::time_point> startGraceEnd() const { return std::nullopt; }
};

// How the window was set up: fixed for its life.
struct MainWindowSetup {
    // How this program's own shutdown requests go: a dry run says so.
    ShutdownCalls calls = ShutdownCalls::Made;
    ClosingEffect closing = ClosingEffect::StopsMonitoring;
    // What loading the host list found, for the status bar; "" when all is well.
    std::string hostListNotice;
};

// The status bar's notice for what loading the host list found; "" when all is well.
std::string hostListNotice(const HostListLoad& loaded);

// The main window's state and its answers to what the monitor reports and
// to what the operator does: the status line, the monitor's phase, the tray
// and the notices, and whether the window may close. The program draws.
class MainWindowPresenter {
public:
    MainWindowPresenter(MainWindowView& view, const MonitorReadings& monitor, MainWindowSetup setup);

    // The title, the status and the tray as the window opens; hosts already
    // down are in the tray's tooltip, not in a notice.
    void start();

    // What the monitor reports.
    void probingImpossible(const Reason& reason);
    void probingRestored();
    void triggerFired(const FireReport& report);
    void monitoringResumed(const Reason& reason);
    // Why the settings file is not obeyed now, or "" once it is again.
    void settingsProblem(const Reason& reason);
    void shutdownFinished(const ShutdownReport& report);
    // A service's state as a whole: the status bar's text and what it is doing.
    void serviceState(const std::string& status, MonitorPhase phase);
    // The outcome of saving the host list after an edit.
    void hostListSaved(const Status& saved);
    // The outcome of adding a host: one whose save failed stays marked.
    void hostAdded(const HostAdded& added);

    // Every answer of a burst is in: the tray and the notices follow, once
    // the list shows the burst's changes. A service's state read is one
    // burst, and so is an edit of the list.
    void burstEnded();
    // The tray's picture and tooltip from the rows shown, and the notices
    // for hosts that turned since the last update.
    void updateTray();

    // A request to close the window (its close box, Escape, the tray's exit):
    // true when it may close. Asks once; a close agreed to stays agreed.
    bool closeRequested();
    // The session is ending (a shutdown or a log-off): true when it may.
    // Without leave to ask, nothing holds it up.
    bool sessionEnding(bool mayAsk);

    const std::string& status() const { return status_; }
    MonitorPhase phase() const { return phase_; }

private:
    void setStatus(const std::string& text);
    void askForTrayUpdate();
    // The status bar says while the start grace holds silent hosts, unless
    // it says something else; the tray's tooltip says it too. "" for none.
    std::string showStartGrace(const std::vector<IdentifiedRow>& rows);
    void setPhase(MonitorPhase phase);
    std::vector<UnsteadyHost> unsteadyHosts(const std::vector<IdentifiedRow>& rows) const;

    MainWindowView& view_;
    const MonitorReadings& monitor_;
    MainWindowSetup setup_;
    std::string status_;
    MonitorPhase phase_ = MonitorPhase::Monitoring;
    OwnShutdown ownShutdown_ = OwnShutdown::NotAccepted;
    bool closeAgreed_ = false;
    bool trayUpdateAsked_ = false;
    // The tray as last drawn; none before the first update.
    std::optional<std::pair<TrayState, std::string>> trayShown_;
    // Rows added by an add whose save failed, until a save succeeds.
    std::vector<RowId> unsavedRows_;
    // The rows as the last notices saw them.
    std::vector<IdentifiedRow> noticedRows_;
    // The start grace's line while the status bar shows it.
    std::string graceStatus_;
};

}  // namespace quorbel::presenter
