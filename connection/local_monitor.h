#pragma once

#include <memory>

#include "connection/monitor_connection.h"
#include "coordinator/protection.h"
#include "hostdata/settings_store.h"
#include "presenter/monitor_news.h"

namespace quorbel {

// The window over the job this program runs: its monitor's rows and news,
// its edits saved by the monitor, its settings read at every decision.
class LocalMonitor : public MonitorConnection {
public:
    // The job goes on when this goes: it may outlive the window.
    LocalMonitor(std::shared_ptr<Protection> protection, std::shared_ptr<SettingsStore> settings);
    ~LocalMonitor() override;

    std::vector<IdentifiedRow> observeRows(HostTable::Observer observer) override;
    void setView(MonitorView* view, std::function<bool()> wake) override;
    void readNews() override;
    // Its news wakes the window.
    std::optional<std::chrono::milliseconds> newsInterval() const override { return std::nullopt; }
    void refresh() override;
    HostAdded addHost(std::string name, std::string address) override;
    Status removeHost(std::optional<RowId> host) override;
    std::shared_ptr<SettingsStore> openSettings() override;
    void settingsClosed() override;
    std::vector<RoundOutcome> history(RowId row) const override;
    AnsweredShares answeredShares(RowId row) const override;
    std::optional<double> answeredLastHour(RowId row) const override;
    HistorySpan historySpan() const override { return HistorySpan::LastDay; }
    Settings triggerSettings() const override;
    std::optional<std::chrono::system_clock::time_point> startGraceEnd() const override;
    std::string hostListNotice() const override;
    ClosingEffect closingEffect() const override { return ClosingEffect::StopsMonitoring; }

private:
    Monitor& monitor() { return protection_->monitor(); }

    std::shared_ptr<Protection> protection_;
    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<presenter::MonitorNews> news_;
    MonitorView* view_ = nullptr;
};

}  // namespace quorbel
