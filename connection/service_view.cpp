#include "connection/service_view.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/utf8_path.h"
#include "hostdata/atomic_file.h"
#include "hostdata/host_address.h"
#include "presenter/texts.h"
#include "presenter/tray_status.h"
#include "service_client/host_list_edit.h"
#include "service_client/settings_edit.h"

namespace quorbel {
namespace {

namespace texts = presenter::texts;

// A note of several lines, or with runs of blanks, as one line of the status bar.
std::string oneLine(const std::string& text) {
    std::string line;
    bool blank = false;
    for (const char character : text) {
        if (std::isspace(static_cast<unsigned char>(character))) {
            blank = !line.empty();
            continue;
        }
        if (blank) line += ' ';
        blank = false;
        line += character;
    }
    return line;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

// "37ms", "-" or "", as the list shows it.
ProbeResponse responseOf(const std::string& text) {
    if (text == "-") return ProbeResponse::missed();
    int elapsed = 0;
    const char* end = text.data() + text.size();
    if (text.ends_with("ms") && std::from_chars(text.data(), end - 2, elapsed).ptr == end - 2)
        return ProbeResponse::answered(elapsed);
    return {};
}

RowState stateOf(const std::string& text) {
    if (text == "answered") return RowState::Answered;
    if (text == "missed" || text == "waiting") return RowState::Missed;
    if (text == "not probed") return RowState::NotProbed;
    return RowState::None;
}

HostRow rowOf(const PublishedHost& host) {
    HostRow row;
    row.name = host.name;
    row.address = host.address;
    row.response = responseOf(host.response);
    row.failureCount = host.misses;
    row.state = stateOf(host.state);
    row.waiting = host.state == "waiting";
    return row;
}

bool sameHost(const HostRow& left, const HostRow& right) {
    return left.name == right.name && left.address == right.address;
}

// The service publishes the rule as its settings hold it; read the way it reads it.
TriggerRule ruleNamed(const std::string& text) {
    return parseSettings("[" + std::string(settings::kSection) + "]\n" + std::string(settings::kShutdownBy) + "=" +
                         text + "\n")
        .triggerRule;
}

bool sameShown(const HostRow& left, const HostRow& right) {
    return sameHost(left, right) && left.response == right.response && left.failureCount == right.failureCount &&
           left.state == right.state;
}

}  // namespace

std::string serviceStatusText(const ServiceStateRead& read) {
    switch (read.kind) {
        case ServiceStateRead::Kind::NoService: return texts::serviceNotRunning(texts::reasonText(read.reason));
        case ServiceStateRead::Kind::Unreadable: return texts::serviceStateUnreadable(texts::reasonText(read.reason));
        case ServiceStateRead::Kind::Running: break;
    }
    const PublishedState& state = read.state;
    std::vector<std::string> parts{state.dryRun ? texts::serviceShownDryRun(state.pid)
                                                : texts::serviceShown(state.pid)};
    if (state.shutdown) {
        parts.push_back(texts::serviceShuttingDown(state.shutdown->host));
        if (!state.shutdown->task.empty()) parts.push_back(texts::serviceWaitingForTask(state.shutdown->task));
    } else {
        // Worded here from the numbers: the service's own summary is English, for its journal.
        const auto probed = std::count_if(state.hosts.begin(), state.hosts.end(),
                                          [](const PublishedHost& host) { return isProbeableAddress(host.address); });
        const auto answering = std::count_if(state.hosts.begin(), state.hosts.end(), [](const PublishedHost& host) {
            return isProbeableAddress(host.address) && host.state == "answered";
        });
        parts.push_back(texts::serviceHostsAnswering(static_cast<int>(answering), static_cast<int>(probed)));
        const PublishedTrigger& trigger = state.trigger;
        if (trigger.missesFromFiring)
            parts.push_back(texts::triggerProgress(presenter::ruleName(ruleNamed(trigger.rule)),
                                                   std::max(trigger.limit - *trigger.missesFromFiring, 0),
                                                   trigger.limit));
        else if (probed == 0)
            parts.push_back(texts::serviceNoHostToProbe());
        else
            parts.push_back(texts::serviceRuleUnknown(trigger.rule));
        if (state.startGrace && !state.startGrace->waiting.empty())
            parts.push_back(texts::startGraceUntil(texts::clockTime(
                std::chrono::system_clock::time_point(std::chrono::seconds(state.startGrace->endsAt)))));
    }
    // While it shuts down, its note only repeats which host fired.
    if (state.note != Reason{} && !state.shutdown)
        parts.push_back(state.note.kind != ReasonKind::Other ? texts::reasonText(state.note)
                                                             : oneLine(state.note.text));
    if (state.settingsProblem != Reason{})
        parts.push_back(texts::settingsNotObeyed(texts::reasonText(state.settingsProblem)));
    return joined(parts, texts::statusSeparator());
}

MonitorPhase servicePhase(const ServiceStateRead& read) {
    if (read.kind != ServiceStateRead::Kind::Running) return MonitorPhase::Stopped;
    const PublishedState& state = read.state;
    if (state.shutdown) return MonitorPhase::ShutdownUnderway;
    // Monitoring, or again, the note saying why the machine is still up.
    if (state.monitoring) return MonitorPhase::Monitoring;
    // The note says what took over from monitoring: a broken probe, or the end of a fire's sequence.
    if (state.note.kind == ReasonKind::ProbingImpossibleNote) return MonitorPhase::ProbingImpossible;
    return MonitorPhase::Stopped;
}

ServiceView::ServiceView(std::filesystem::path stateDirectory, std::chrono::milliseconds readInterval,
                         FilesHolder filesHolder)
    : stateDirectory_(std::move(stateDirectory)), readInterval_(readInterval), filesHolder_(std::move(filesHolder)) {
    readState();
}

std::vector<IdentifiedRow> ServiceView::observeRows(HostTable::Observer observer) {
    observer_ = std::move(observer);
    return rows_;
}

void ServiceView::setView(MonitorView* view, std::function<bool()>) {
    view_ = view;
    if (view_) view_->showServiceState(status_, rowsShown_, phase_);
}

void ServiceView::refresh() { readState(); }

void ServiceView::readState() {
    const ServiceStateRead read = readServiceState(stateDirectory_);
    const bool running = read.kind == ServiceStateRead::Kind::Running;
    graceEnd_.reset();
    if (running && read.state.startGrace && !read.state.startGrace->waiting.empty())
        graceEnd_ = std::chrono::system_clock::time_point(std::chrono::seconds(read.state.startGrace->endsAt));
    if (running) {
        files_ = serviceFiles(read.state);
        trigger_ = read.state.trigger;
        showHosts(read.state.hosts);
    }
    // Rows of a service that is gone stay as last seen, greyed.
    rowsShown_ = running ? RowsShown::Current : RowsShown::LastSeen;
    status_ = serviceStatusText(read);
    phase_ = servicePhase(read);
    // No state here, but a quorbeld holds these files: it protects the machine.
    if (read.kind == ServiceStateRead::Kind::NoService && filesHolder_) {
        if (const std::optional<long> holder = filesHolder_()) {
            status_ = texts::serviceStateElsewhere(*holder, pathText(stateDirectory_));
            phase_ = MonitorPhase::Monitoring;
        }
    }
    const bool shutdown = running && read.state.shutdown;
    if (shutdown && !shutdownShown_ && view_) view_->showNews(fireReport(read.state));
    shutdownShown_ = shutdown;
    if (view_) view_->showServiceState(status_, rowsShown_, phase_);
}

FireReport ServiceView::fireReport(const PublishedState& state) const {
    FireReport report;
    report.hostName = state.shutdown->host;
    report.rule = ruleNamed(state.trigger.rule);
    report.limit = state.trigger.limit;
    const auto fired = std::find_if(state.hosts.begin(), state.hosts.end(),
                                    [&](const PublishedHost& host) { return host.name == report.hostName; });
    if (fired != state.hosts.end()) {
        report.address = fired->address;
        report.failureCount = fired->misses;
    }
    return report;
}

void ServiceView::showHosts(const std::vector<PublishedHost>& hosts) {
    // A row keeps its identity while the host at its place stays, so the
    // list keeps its selection from one round to the next.
    std::vector<IdentifiedRow> rows;
    bool sameHosts = hosts.size() == rows_.size();
    for (std::size_t index = 0; index < hosts.size(); ++index) {
        IdentifiedRow entry{RowId{0}, rowOf(hosts[index])};
        const bool kept = index < rows_.size() && sameHost(rows_[index].row, entry.row);
        entry.id = kept ? rows_[index].id : RowId{++lastRowId_};
        sameHosts = sameHosts && kept;
        rows.push_back(std::move(entry));
    }
    std::vector<TableChange> changes;
    if (!sameHosts) {
        TableChange reset;
        reset.kind = TableChange::Kind::Reset;
        reset.rows = rows;
        changes.push_back(std::move(reset));
    } else {
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (sameShown(rows[index].row, rows_[index].row)) continue;
            TableChange changed;
            changed.kind = TableChange::Kind::RowChanged;
            changed.row = rows[index];
            changes.push_back(std::move(changed));
        }
    }
    rows_ = std::move(rows);
    hosts_ = hosts;
    hostsReadAt_ = std::chrono::system_clock::now();
    if (observer_)
        for (const TableChange& change : changes) observer_(change);
}

const PublishedHost* ServiceView::publishedHost(RowId row) const {
    for (std::size_t index = 0; index < rows_.size() && index < hosts_.size(); ++index)
        if (rows_[index].id == row) return &hosts_[index];
    return nullptr;
}

std::vector<RoundOutcome> ServiceView::history(RowId row) const {
    const PublishedHost* host = publishedHost(row);
    if (!host) return {};
    // The file gives no times: its rounds are taken as one period apart, the last one at the read.
    constexpr auto kPeriod = std::chrono::seconds(15);
    std::vector<RoundOutcome> outcomes;
    const auto count = static_cast<int>(host->recent.size());
    for (int index = 0; index < count; ++index) {
        const int elapsed = host->recent[static_cast<std::size_t>(index)];
        outcomes.push_back({hostsReadAt_ - kPeriod * (count - 1 - index),
                            elapsed < 0 ? ProbeResponse::missed() : ProbeResponse::answered(elapsed)});
    }
    return outcomes;
}

AnsweredShares ServiceView::answeredShares(RowId row) const {
    const PublishedHost* host = publishedHost(row);
    if (!host) return {};
    return {host->answeredLastHour, host->answeredLastDay};
}

Settings ServiceView::triggerSettings() const {
    // The tray asks at every change of the list: the file is read again only
    // once its stamp (or the file the service names) changed.
    const FileStamp stamp = stampOf(files_.settingsPath);
    if (!settingsRead_ || settingsRead_->path != files_.settingsPath || settingsRead_->stamp != stamp)
        settingsRead_ = ReadSettings{files_.settingsPath, stamp, SettingsStore(files_.settingsPath).load()};
    Settings settings = settingsRead_->settings;
    // What the service acts on, even when its file cannot be read from here.
    if (trigger_) {
        settings.triggerRule = ruleNamed(trigger_->rule);
        settings.failureLimit = trigger_->limit;
    }
    return settings;
}

// The service's file is edited in place: a refused or failed edit adds no
// row, so nothing shown is ever unsaved here.
HostAdded ServiceView::addHost(std::string name, std::string address) {
    const HostListEdit edit = quorbel::addHost(files_.hostListPath, name, address);
    if (!edit.status) return {std::nullopt, edit.status};
    askServiceToReload(files_.hostListPath);
    return {std::nullopt, Status::success()};
}

Status ServiceView::removeHost(std::optional<RowId> host) {
    // Nothing selected: the service's file is left alone.
    const auto selected =
        std::find_if(rows_.begin(), rows_.end(), [&](const IdentifiedRow& entry) { return host && entry.id == *host; });
    if (selected == rows_.end()) return Status::success();
    const HostListEdit edit = removeHostRow(files_.hostListPath, selected->row.name, selected->row.address);
    if (!edit.status) return edit.status;
    askServiceToReload(files_.hostListPath);
    return Status::success();
}

std::shared_ptr<SettingsStore> ServiceView::openSettings() {
    // Refused while the service keeps settings in force that its file does not hold.
    settings_ = std::make_shared<SettingsStore>(
        files_.settingsPath, [files = files_, stateDirectory = stateDirectory_] {
            return checkSettingsEditable(files.settingsPath, files.hostListPath, stateDirectory);
        });
    settingsBefore_ = readWholeFile(files_.settingsPath, kSettingsFileLimit).bytes;
    return settings_;
}

void ServiceView::settingsClosed() {
    if (!settings_) return;
    // Closing the window without saving tells the service nothing.
    const bool saved = readWholeFile(settings_->path(), kSettingsFileLimit).bytes != settingsBefore_;
    const std::filesystem::path edited = settings_->path();
    settings_.reset();
    if (saved) askServiceToReload(edited);
}

void ServiceView::askServiceToReload(const std::filesystem::path& editedFile) {
    const ReloadRequest request = askMonitorToReload(editedFile, files_.hostListPath, stateDirectory_);
    if (request.kind == ReloadRequest::Kind::NotTold && view_)
        view_->warn(texts::mainWindowTitle(), texts::serviceNotReloaded(texts::reasonText(request.reason)));
    readState();
}

}  // namespace quorbel
