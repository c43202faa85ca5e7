#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/monitor_connection.h"
#include "service_client/service_state_read.h"

namespace quorbel {

// The status bar's text for what the state directory showed.
std::string serviceStatusText(const ServiceStateRead& read);
// What the service is doing, for the tray, as the state directory showed it.
MonitorPhase servicePhase(const ServiceStateRead& read);

// The window over a running quorbeld: its rows and status as its state file
// shows them, read every `readInterval` and at each refresh (a small file in
// the run directory, read on the window's thread); its files edited the way
// quorbelctl edits them, then the service asked to read them again. It
// neither monitors nor shuts anything down. The window's thread only.
class ServiceView : public MonitorConnection {
public:
    // The pid of the quorbeld that holds the lock of the files this window
    // was opened on, asked when the state directory shows no service: one
    // started with another --state-dir publishes its state elsewhere, yet
    // monitors these files and protects the machine.
    using FilesHolder = std::function<std::optional<long>()>;

    explicit ServiceView(std::filesystem::path stateDirectory,
                         std::chrono::milliseconds readInterval = std::chrono::seconds(1),
                         FilesHolder filesHolder = {});

    std::vector<IdentifiedRow> observeRows(HostTable::Observer observer) override;
    // The service cannot wake the window: the window reads the file.
    void setView(MonitorView* view, std::function<bool()> wake) override;
    void readNews() override { readState(); }
    std::optional<std::chrono::milliseconds> newsInterval() const override { return readInterval_; }
    void refresh() override;
    HostAdded addHost(std::string name, std::string address) override;
    Status removeHost(std::optional<RowId> host) override;
    std::shared_ptr<SettingsStore> openSettings() override;
    void settingsClosed() override;
    // The last outcomes the state file holds, a round apart up to the last read.
    std::vector<RoundOutcome> history(RowId row) const override;
    AnsweredShares answeredShares(RowId row) const override;
    std::optional<double> answeredLastHour(RowId row) const override { return answeredShares(row).lastHour; }
    HistorySpan historySpan() const override { return HistorySpan::RecentRounds; }
    // The service's own file, with the rule and limit it last published.
    Settings triggerSettings() const override;
    std::optional<std::chrono::system_clock::time_point> startGraceEnd() const override { return graceEnd_; }
    std::string hostListNotice() const override { return {}; }
    ClosingEffect closingEffect() const override { return ClosingEffect::StopsNothing; }

    // Where edits go: the files the last state named.
    const ServiceFiles& files() const { return files_; }

private:
    void readState();
    void showHosts(const std::vector<PublishedHost>& hosts);
    // The published host shown at `row`, if any.
    const PublishedHost* publishedHost(RowId row) const;
    FireReport fireReport(const PublishedState& state) const;
    // After an edit saved: the service reads its files again, or the operator hears why not.
    void askServiceToReload(const std::filesystem::path& editedFile);

    std::filesystem::path stateDirectory_;
    std::chrono::milliseconds readInterval_;
    FilesHolder filesHolder_;
    ServiceFiles files_{kDefaultSettingsPath, kDefaultHostListPath};
    std::vector<IdentifiedRow> rows_;
    std::vector<PublishedHost> hosts_;  // as rows_, with their history
    std::chrono::system_clock::time_point hostsReadAt_;
    std::optional<PublishedTrigger> trigger_;  // none before a running service was read
    // While the service's start grace holds silent hosts.
    std::optional<std::chrono::system_clock::time_point> graceEnd_;
    // Whether the last read showed a shutdown under way: the view hears of the next one.
    bool shutdownShown_ = false;
    std::uint64_t lastRowId_ = 0;
    HostTable::Observer observer_;
    MonitorView* view_ = nullptr;
    std::string status_;
    RowsShown rowsShown_ = RowsShown::LastSeen;
    MonitorPhase phase_ = MonitorPhase::Stopped;
    // The service's settings file as triggerSettings() last read it.
    struct ReadSettings {
        std::filesystem::path path;
        FileStamp stamp;
        Settings settings;
    };
    mutable std::optional<ReadSettings> settingsRead_;
    // While the settings window is open: its store, and the file as it was.
    std::shared_ptr<SettingsStore> settings_;
    std::string settingsBefore_;
};

}  // namespace quorbel
