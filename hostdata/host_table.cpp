/*
 * Implements HostTable as a mutex-guarded vector of entries, each pairing a row with an id from a
 * counter that only rises, together with free functions that turn row values into the text a
 * column shows or the file stores, and back. Every public member takes the lock, changes or copies
 * entries, and calls the observer while still holding it, so observers hear of changes in the
 * order they happened. copyRows and the notify helpers expect the caller to hold the lock.
 * Index-based members ignore rows out of range; id-based members search linearly. replaceAll
 * rebuilds rows from the file's cell records, and resetForMonitoring wipes probe results
 * afterwards.
 */
#include "hostdata/host_table.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "hostdata/text_number.h"

namespace quorbel {
namespace {

RowState stateFromPicture(std::int32_t picture) {
    // Pictures 0 to 2 map onto Answered, Missed and NotProbed by the enum's own values; any other
    // picture, such as -1 or 7, becomes None.
    if (picture >= 0 && picture <= 2) return static_cast<RowState>(picture);
    return RowState::None;
}

// A response as a file stores it: "37ms", "-" or anything else (none).
ProbeResponse responseFromText(std::string_view text) {
    if (text == "-") return ProbeResponse::missed();
    // Only a run of digits followed by "ms" is read as an answer; "ms", "-5ms" and "3.5ms" all
    // fall through to a None response.
    if (text.size() > 2 && text.ends_with("ms") &&
        text.substr(0, text.size() - 2).find_first_not_of("0123456789") == std::string_view::npos)
        return ProbeResponse::answered(textToInteger(text));
    return {};
}

void setColumnText(HostRow& row, int column, std::string text) {
    switch (column) {
        case NameColumn: row.name = std::move(text); break;
        case AddressColumn: row.address = std::move(text); break;
        case ResponseColumn: row.response = responseFromText(text); break;
        // A negative count from the file, such as "-3", is raised to 0.
        case FailureCountColumn: row.failureCount = std::max(0, textToInteger(text)); break;
        // Columns past FailureCountColumn are dropped, which replaceAll relies on when a row has
        // more records than the table has columns.
        default: break;
    }
}

}  // namespace

std::string responseText(const ProbeResponse& response) {
    switch (response.kind) {
        case ProbeResponse::Kind::Answered: return integerToText(response.elapsedMs) + "ms";
        case ProbeResponse::Kind::Missed: return "-";
        case ProbeResponse::Kind::None: break;
    }
    return {};
}

// Zero and negative counts both show as empty text.
std::string failureCountText(int failureCount) { return failureCount > 0 ? integerToText(failureCount) : ""; }

std::string cellText(const HostRow& row, int column) {
    switch (column) {
        case NameColumn: return row.name;
        case AddressColumn: return row.address;
        case ResponseColumn: return responseText(row.response);
        case FailureCountColumn: return failureCountText(row.failureCount);
        default: return {};
    }
}

int HostTable::rowCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(entries_.size());
}

std::string HostTable::cellText(int row, int column) const {
    std::lock_guard lock(mutex_);
    if (!validRow(row)) return {};
    return quorbel::cellText(entries_[row].row, column);
}

void HostTable::setCellText(int row, int column, std::string text) {
    std::lock_guard lock(mutex_);
    if (!validRow(row) || (column != NameColumn && column != AddressColumn)) return;
    setColumnText(entries_[row].row, column, std::move(text));
    notify(TableChange::Kind::RowChanged, entries_[row]);
}

RowState HostTable::rowState(int row) const {
    std::lock_guard lock(mutex_);
    return validRow(row) ? entries_[row].row.state : RowState::None;
}

void HostTable::setRowState(int row, RowState state) {
    std::lock_guard lock(mutex_);
    if (!validRow(row)) return;
    entries_[row].row.state = state;
    notify(TableChange::Kind::RowChanged, entries_[row]);
}

std::int32_t HostTable::itemValue(int row) const {
    std::lock_guard lock(mutex_);
    return validRow(row) ? entries_[row].row.itemValue : 0;
}

void HostTable::setItemValue(int row, std::int32_t value) {
    std::lock_guard lock(mutex_);
    if (!validRow(row)) return;
    entries_[row].row.itemValue = value;
    notify(TableChange::Kind::RowChanged, entries_[row]);
}

int HostTable::appendRow(std::string name, RowState state) {
    HostRow row;
    row.name = std::move(name);
    row.state = state;
    return appendRow(std::move(row));
}

int HostTable::appendRow(HostRow row) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{nextId(), std::move(row)});
    notify(TableChange::Kind::RowAppended, entries_.back());
    // The answered index is the row's position now; deleting an earlier row shifts it, while the
    // row's id stays.
    return static_cast<int>(entries_.size()) - 1;
}

RowId HostTable::appendIdentifiedRow(HostRow row) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{nextId(), std::move(row)});
    notify(TableChange::Kind::RowAppended, entries_.back());
    return entries_.back().id;
}

void HostTable::deleteRow(int row) {
    std::lock_guard lock(mutex_);
    if (!validRow(row)) return;
    // The entry is moved out before erasing, so the observer still gets the removed row's id and
    // values after it has left the vector.
    const Entry removed = std::move(entries_[row]);
    entries_.erase(entries_.begin() + row);
    notify(TableChange::Kind::RowRemoved, removed);
}

void HostTable::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    notifyReset();
}

void HostTable::replaceAll(const std::vector<CellRecord>& records) {
    std::lock_guard lock(mutex_);
    entries_.clear();
    int nextColumn = 0;
    for (const CellRecord& record : records) {
        if (record.kind == 0x00) {
            Entry entry{nextId(), HostRow{}};
            entry.row.name = record.text;
            entry.row.state = stateFromPicture(record.statePicture);
            entry.row.itemValue = record.itemValue;
            entries_.push_back(std::move(entry));
            // The name is column 0, so the records that follow start at the address column.
            nextColumn = 1;
        } else if (!entries_.empty()) {
            // Later records fill the following columns of the last row;
            // columns beyond the table's are dropped.
            setColumnText(entries_.back().row, nextColumn, record.text);
            ++nextColumn;
        }
    }
    // A single Reset notice covers the whole rebuild, rather than one notice per row.
    notifyReset();
}

void HostTable::resetForMonitoring() {
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        // Name, address and itemValue survive; armed and waiting are left as they were.
        entry.row.state = RowState::NotProbed;
        entry.row.response = {};
        entry.row.failureCount = 0;
    }
    notifyReset();
}

std::optional<RowId> HostTable::rowId(int row) const {
    std::lock_guard lock(mutex_);
    if (!validRow(row)) return std::nullopt;
    return entries_[row].id;
}

std::optional<int> HostTable::rowIndex(RowId id) const {
    std::lock_guard lock(mutex_);
    // Ids are unique because nextId only counts up, so the first match is the only one.
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [id](const Entry& entry) { return entry.id == id; });
    if (found == entries_.end()) return std::nullopt;
    return static_cast<int>(found - entries_.begin());
}

std::optional<HostRow> HostTable::row(RowId id) const {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_)
        if (entry.id == id) return entry.row;
    return std::nullopt;
}

std::vector<IdentifiedRow> HostTable::snapshot() const {
    std::lock_guard lock(mutex_);
    return copyRows();
}

std::vector<IdentifiedRow> HostTable::copyRows() const {
    std::vector<IdentifiedRow> rows;
    rows.reserve(entries_.size());
    for (const Entry& entry : entries_) rows.push_back({entry.id, entry.row});
    return rows;
}

bool HostTable::updateRow(RowId id, const std::function<void(HostRow&)>& change) {
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        if (entry.id != id) continue;
        // change runs with the lock already held, so it must not call back into the table.
        change(entry.row);
        notify(TableChange::Kind::RowChanged, entry);
        return true;
    }
    return false;
}

std::vector<IdentifiedRow> HostTable::setObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
    // The copy is taken under the same lock that installs the observer, so the returned rows plus
    // the notices that follow form a complete history.
    return copyRows();
}

void HostTable::notify(TableChange::Kind kind, const Entry& entry) const {
    if (!observer_) return;
    TableChange change;
    change.kind = kind;
    change.row = {entry.id, entry.row};
    observer_(change);
}

void HostTable::notifyReset() const {
    if (!observer_) return;
    TableChange change;
    change.kind = TableChange::Kind::Reset;
    // A Reset carries the whole table, so an observer can replace its mirror in one step.
    change.rows = copyRows();
    observer_(change);
}

}  // namespace quorbel
