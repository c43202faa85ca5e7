/*
 * Shows a running quorbeld from its published state instead of monitoring here. A timer rereads
 * the state directory, serviceStatusText turns each read into the status line, and showHosts turns
 * the published hosts into identified rows for the table's observer. Edits made in the window go
 * to the file paths the service published, and each is followed by a reload request and a fresh
 * read.
 */
#include "app/service_view.h"

#include <QStringList>
#include <algorithm>
#include <charconv>

#include "hostdata/atomic_file.h"
#include "service_client/host_list_edit.h"
#include "ui/texts.h"

namespace quorbel {
namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// "37ms", "-" or "", as the list shows it.
ProbeResponse responseOf(const std::string& text) {
    // "37ms" gives answered(37). A character after the digits, as in "37xms", stops from_chars
    // short of the "ms", and the text falls through to an empty response.
    if (text == "-") return ProbeResponse::missed();
    int elapsed = 0;
    const char* end = text.data() + text.size();
    if (text.ends_with("ms") && std::from_chars(text.data(), end - 2, elapsed).ptr == end - 2)
        return ProbeResponse::answered(elapsed);
    return {};
}

RowState stateOf(const std::string& text) {
    if (text == "answered") return RowState::Answered;
    if (text == "missed") return RowState::Missed;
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
    return row;
}

// Identity for row ids: name and address only, so a changed response or miss count keeps the row's
// id.
bool sameHost(const HostRow& left, const HostRow& right) {
    return left.name == right.name && left.address == right.address;
}

bool sameShown(const HostRow& left, const HostRow& right) {
    return sameHost(left, right) && left.response == right.response && left.failureCount == right.failureCount &&
           left.state == right.state;
}

}  // namespace

QString serviceStatusText(const ServiceStateRead& read) {
    switch (read.kind) {
        case ServiceStateRead::Kind::NoService: return texts::serviceNotRunning(fromUtf8(read.message));
        case ServiceStateRead::Kind::Unreadable: return texts::serviceStateUnreadable(fromUtf8(read.message));
        case ServiceStateRead::Kind::Running: break;
    }
    // A running service gives its pid, then either the shutdown under way (with the awaited task,
    // if any) or the trigger summary, then the note with its whitespace collapsed.
    const PublishedState& state = read.state;
    QStringList parts{state.dryRun ? texts::serviceShownDryRun(state.pid) : texts::serviceShown(state.pid)};
    if (state.shutdown) {
        parts << texts::serviceShuttingDown(fromUtf8(state.shutdown->host));
        if (!state.shutdown->task.empty()) parts << texts::serviceWaitingForTask(fromUtf8(state.shutdown->task));
    } else if (!state.trigger.summary.empty()) {
        parts << fromUtf8(state.trigger.summary);
    }
    if (!state.note.empty()) parts << fromUtf8(state.note).simplified();
    return parts.join(texts::statusSeparator());
}

ServiceView::ServiceView(std::filesystem::path stateDirectory, Dialogs& dialogs, std::chrono::milliseconds readInterval)
    : stateDirectory_(std::move(stateDirectory)), dialogs_(dialogs) {
    // Read once before the timer starts, so the rows and status exist before the first interval
    // passes.
    readState();
    connect(&timer_, &QTimer::timeout, this, &ServiceView::readState);
    timer_.start(readInterval);
}

// Returns the current rows as the starting point; later changes go only to the observer, and a
// second call replaces the previous observer.
std::vector<IdentifiedRow> ServiceView::observeRows(HostTable::Observer observer) {
    observer_ = std::move(observer);
    return rows_;
}

void ServiceView::setView(MonitorView* view, QWidget* window) {
    view_ = view;
    window_ = window;
    // Pushes the status already read, so a newly attached view does not wait for the next timer
    // tick.
    if (view_) view_->showServiceState(status_, rowsShown_);
}

void ServiceView::refresh() { readState(); }

void ServiceView::readState() {
    const ServiceStateRead read = readServiceState(stateDirectory_, ServiceProcessCheck::NamedQuorbeld);
    if (read.kind == ServiceStateRead::Kind::Running) {
        files_ = serviceFiles(read.state);
        showHosts(read.state.hosts);
    }
    // Rows of a service that is gone stay as last seen, greyed.
    rowsShown_ = read.kind == ServiceStateRead::Kind::Running ? RowsShown::Current : RowsShown::LastSeen;
    status_ = serviceStatusText(read);
    if (view_) view_->showServiceState(status_, rowsShown_);
}

void ServiceView::showHosts(const std::vector<PublishedHost>& hosts) {
    // A row keeps its identity while the host at its place stays, so the
    // list keeps its selection from one round to the next.
    std::vector<IdentifiedRow> rows;
    bool sameHosts = hosts.size() == rows_.size();
    for (std::size_t index = 0; index < hosts.size(); ++index) {
        IdentifiedRow entry{RowId{0}, rowOf(hosts[index])};
        const bool kept = index < rows_.size() && sameHost(rows_[index].row, entry.row);
        // Example: rows_ held A and B with ids 1 and 2, and the new list is A, C. A keeps id 1, C
        // gets a fresh id, and because not every row was kept the table is reset rather than
        // changed row by row.
        entry.id = kept ? rows_[index].id : RowId{++lastRowId_};
        sameHosts = sameHosts && kept;
        rows.push_back(std::move(entry));
    }
    std::vector<TableChange> changes;
    if (!sameHosts) {
        changes.push_back({TableChange::Kind::Reset, {}, rows});
    } else {
        for (std::size_t index = 0; index < rows.size(); ++index)
            if (!sameShown(rows[index].row, rows_[index].row))
                changes.push_back({TableChange::Kind::RowChanged, rows[index], {}});
    }
    rows_ = std::move(rows);
    if (observer_)
        for (const TableChange& change : changes) observer_(change);
}

Status ServiceView::addHost(std::string name, std::string address) {
    const HostListEdit edit = quorbel::addHost(files_.hostListPath, name, address);
    if (!edit.status) return edit.status;
    askServiceToReload();
    return Status::success();
}

Status ServiceView::removeHost(std::optional<RowId> host) {
    // Nothing selected: the service's file is left alone.
    const auto selected =
        std::find_if(rows_.begin(), rows_.end(), [&](const IdentifiedRow& entry) { return host && entry.id == *host; });
    if (selected == rows_.end()) return Status::success();
    const HostListEdit edit = removeHostRow(files_.hostListPath, selected->row.name, selected->row.address);
    if (!edit.status) return edit.status;
    askServiceToReload();
    return Status::success();
}

std::shared_ptr<SettingsStore> ServiceView::openSettings() {
    settings_ = std::make_shared<SettingsStore>(files_.settingsPath);
    // The file's bytes before editing are kept, so settingsClosed can tell whether anything was
    // written.
    settingsBefore_ = readWholeFile(files_.settingsPath).bytes;
    return settings_;
}

void ServiceView::settingsClosed() {
    if (!settings_) return;
    // Closing the window without saving tells the service nothing.
    const bool saved = readWholeFile(settings_->path()).bytes != settingsBefore_;
    settings_.reset();
    if (saved) askServiceToReload();
}

void ServiceView::askServiceToReload() {
    const ReloadRequest request = askMonitorToReload(files_.hostListPath, "quorbel");
    // Only NotTold warns; the state is reread in every case, so the view shows what the service
    // now publishes.
    if (request.kind == ReloadRequest::Kind::NotTold)
        dialogs_.warn(window_, texts::mainWindowTitle(), texts::serviceNotReloaded(fromUtf8(request.report)));
    readState();
}

}  // namespace quorbel
