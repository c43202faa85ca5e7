#include "presenter/main_window_presenter.h"

#include <utility>

#include "monitor/trigger.h"
#include "presenter/status_messages.h"
#include "presenter/texts.h"

namespace quorbel::presenter {

std::string hostListNotice(const HostListLoad& loaded) {
    switch (loaded.state) {
        case HostListLoad::State::Damaged: return texts::hostListDamaged(texts::reasonText(loaded.reason));
        case HostListLoad::State::Unreadable: return texts::hostListUnreadable(texts::reasonText(loaded.reason));
        case HostListLoad::State::Missing:
        case HostListLoad::State::Loaded: break;
    }
    return {};
}

MainWindowPresenter::MainWindowPresenter(MainWindowView& view, const MonitorReadings& monitor, MainWindowSetup setup)
    : view_(view), monitor_(monitor), setup_(std::move(setup)) {}

void MainWindowPresenter::start() {
    // A dry run says so from the start: its fire shuts nothing down.
    view_.showTitle(setup_.calls == ShutdownCalls::DryRun ? texts::dryRunTitle(texts::mainWindowTitle())
                                                          : std::string(texts::mainWindowTitle()));
    status_ = setup_.hostListNotice;
    view_.showStatus(status_);
    noticedRows_ = view_.shownRows();
    updateTray();
}

void MainWindowPresenter::probingImpossible(const Reason& reason) {
    setStatus(texts::probingImpossible(texts::reasonText(reason)));
    setPhase(MonitorPhase::ProbingImpossible);
}

void MainWindowPresenter::probingRestored() {
    setStatus(setup_.hostListNotice);
    setPhase(MonitorPhase::Monitoring);
}

void MainWindowPresenter::triggerFired(const FireReport& report) {
    setStatus(triggerFiredStatus(report));
    // The fire's notice names the host and takes the place of the round's
    // others, which a desktop might show over it.
    noticedRows_ = view_.shownRows();
    setPhase(MonitorPhase::ShutdownUnderway);
    view_.showNotice(fireNotice(report, monitor_.triggerSettings(), setup_.calls));
}

void MainWindowPresenter::monitoringResumed(const Reason& reason) {
    setStatus(texts::monitoringResumed(texts::reasonText(reason)));
    setPhase(MonitorPhase::Monitoring);
}

void MainWindowPresenter::settingsProblem(const Reason& reason) {
    setStatus(reason.english().empty() ? setup_.hostListNotice : texts::settingsNotObeyed(texts::reasonText(reason)));
}

void MainWindowPresenter::shutdownFinished(const ShutdownReport& report) {
    const ShutdownShown shown = shutdownShown(report, setup_.calls);
    if (shown.phase) setPhase(*shown.phase);
    if (shown.shutdownAccepted) ownShutdown_ = OwnShutdown::Accepted;
    setStatus(shown.status);
}

void MainWindowPresenter::serviceState(const std::string& status, MonitorPhase phase) {
    setStatus(status);
    setPhase(phase);
    askForTrayUpdate();
}

void MainWindowPresenter::hostListSaved(const Status& saved) {
    // The edit changed the rows whether or not the save succeeded.
    askForTrayUpdate();
    if (!saved.ok()) {
        view_.warn(texts::hostListSaveCaption(), texts::hostListSaveFailed(texts::reasonText(saved.reason())));
        return;
    }
    // Every save writes the whole list: what was added before is in it now.
    if (!unsavedRows_.empty()) {
        unsavedRows_.clear();
        view_.showUnsavedRows(unsavedRows_);
    }
    // The file holds the whole list again: what the load found is past.
    if (!setup_.hostListNotice.empty() && status_ == setup_.hostListNotice) setStatus({});
    setup_.hostListNotice.clear();
}

void MainWindowPresenter::hostAdded(const HostAdded& added) {
    hostListSaved(added.saved);
    if (added.saved.ok() || !added.row) return;
    unsavedRows_.push_back(*added.row);
    view_.showUnsavedRows(unsavedRows_);
}

void MainWindowPresenter::burstEnded() { askForTrayUpdate(); }

void MainWindowPresenter::askForTrayUpdate() {
    if (trayUpdateAsked_) return;
    trayUpdateAsked_ = view_.scheduleTrayUpdate();
}

// A host that drops an echo now and then answers most rounds: the tray
// names it too, from its last hour.
std::vector<UnsteadyHost> MainWindowPresenter::unsteadyHosts(const std::vector<IdentifiedRow>& rows) const {
    std::vector<UnsteadyHost> unsteady;
    for (const IdentifiedRow& entry : rows) {
        if (entry.row.state != RowState::Answered) continue;
        const std::optional<double> lastHour = monitor_.answeredLastHour(entry.id);
        if (lastHour && *lastHour < 1.0) unsteady.push_back({entry.row.name, *lastHour});
    }
    return unsteady;
}

std::string MainWindowPresenter::showStartGrace(const std::vector<IdentifiedRow>& rows) {
    const std::optional<std::chrono::system_clock::time_point> end =
        phase_ == MonitorPhase::Monitoring ? monitor_.startGraceEnd() : std::nullopt;
    std::size_t held = 0;
    for (const IdentifiedRow& entry : rows)
        if (entry.row.waiting) ++held;
    const std::string clock = end ? texts::clockTime(*end) : std::string();
    const std::string line = end ? texts::startGraceStatus(clock, held) : std::string();
    // Only over the grace's own line or an empty bar: a fault says more.
    if (status_.empty() || (!graceStatus_.empty() && status_ == graceStatus_)) setStatus(line);
    graceStatus_ = line;
    return end ? texts::startGraceUntil(clock) : std::string();
}

void MainWindowPresenter::updateTray() {
    trayUpdateAsked_ = false;
    const std::vector<IdentifiedRow> rows = view_.shownRows();
    std::string tip = trayToolTip(phase_, rows, triggerProgress(rows, monitor_.triggerSettings()), unsteadyHosts(rows));
    if (const std::string grace = showStartGrace(rows); !grace.empty()) tip += "\n" + grace;
    // A program showing a service ends a burst at every read of its state:
    // the same picture and tip are not drawn again.
    std::pair<TrayState, std::string> tray{trayStateFor(phase_, rows), std::move(tip)};
    if (tray != trayShown_) {
        view_.showTray(tray.first, tray.second);
        trayShown_ = std::move(tray);
    }
    const HostTurns turns = hostTurns(noticedRows_, rows);
    noticedRows_ = rows;
    for (const Notice& notice : turnNotices(turns)) view_.showNotice(notice);
}

bool MainWindowPresenter::closeRequested() {
    if (closeAgreed_) return true;
    if (closeStep(setup_.closing, ownShutdown_) == CloseStep::AskFirst &&
        !view_.ask(texts::closeCaption(), texts::closeQuestion()))
        return false;
    closeAgreed_ = true;
    return true;
}

bool MainWindowPresenter::sessionEnding(bool mayAsk) {
    // This program's own shutdown must not be held up by its own question.
    if (closeAgreed_ || ownShutdown_ == OwnShutdown::Accepted || !mayAsk) return true;
    return closeRequested();
}

void MainWindowPresenter::setStatus(const std::string& text) {
    // Every probe of a round reports the same local failure.
    if (text == status_) return;
    status_ = text;
    view_.showStatus(status_);
}

void MainWindowPresenter::setPhase(MonitorPhase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    updateTray();
}

}  // namespace quorbel::presenter
