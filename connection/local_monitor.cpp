#include "connection/local_monitor.h"

#include "presenter/main_window_presenter.h"
#include "service_client/settings_edit.h"

namespace quorbel {

LocalMonitor::LocalMonitor(std::shared_ptr<Protection> protection, std::shared_ptr<SettingsStore> settings)
    : protection_(std::move(protection)), settings_(std::move(settings)) {}

LocalMonitor::~LocalMonitor() { setView(nullptr, {}); }

std::vector<IdentifiedRow> LocalMonitor::observeRows(HostTable::Observer observer) {
    return monitor().observeRows(std::move(observer));
}

void LocalMonitor::setView(MonitorView* view, std::function<bool()> wake) {
    if (news_) {
        // The job goes on; from here on nothing it reports reaches the old view.
        protection_->setEvents(nullptr);
        news_->detach();
        news_.reset();
    }
    view_ = view;
    if (!view) return;
    news_ = std::make_shared<presenter::MonitorNews>(std::move(wake));
    protection_->setEvents(news_);
}

void LocalMonitor::readNews() {
    if (!news_ || !view_) return;
    for (const presenter::News& news : news_->take()) view_->showNews(news);
}

void LocalMonitor::refresh() { monitor().probeNow(); }

HostAdded LocalMonitor::addHost(std::string name, std::string address) {
    return monitor().addHost(std::move(name), std::move(address));
}

Status LocalMonitor::removeHost(std::optional<RowId> host) { return monitor().removeHost(host); }

// Refused while this program's monitor keeps settings in force that the
// file does not hold: the window would write the defaults over them.
std::shared_ptr<SettingsStore> LocalMonitor::openSettings() {
    const std::weak_ptr<Protection> protection = protection_;
    const std::filesystem::path path = settings_->path();
    return std::make_shared<SettingsStore>(path, [protection, path] {
        const auto running = protection.lock();
        return checkSettingsEditable(path, running ? running->monitor().settingsProblemReason() : Reason());
    });
}

// What the next decision will act on, in the log.
void LocalMonitor::settingsClosed() { monitor().reloadSettings(); }

std::vector<RoundOutcome> LocalMonitor::history(RowId row) const { return protection_->monitor().history(row); }

AnsweredShares LocalMonitor::answeredShares(RowId row) const {
    const HistorySummary summary = protection_->monitor().historySummary(row, 0);
    return {summary.answeredLastHour, summary.answeredLastDay};
}

std::optional<double> LocalMonitor::answeredLastHour(RowId row) const {
    return protection_->monitor().answeredShare(row, std::chrono::hours(1));
}

// The settings in force, as the monitor's decisions take them.
Settings LocalMonitor::triggerSettings() const { return protection_->monitor().settings(); }

std::optional<std::chrono::system_clock::time_point> LocalMonitor::startGraceEnd() const {
    const std::optional<StartGraceHold> hold = protection_->monitor().startGraceHold();
    if (!hold || hold->waitingHosts.empty()) return std::nullopt;
    return hold->endsAt;
}

std::string LocalMonitor::hostListNotice() const {
    return presenter::hostListNotice(protection_->monitor().hostListLoad());
}

}  // namespace quorbel
