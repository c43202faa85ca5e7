/*
 * Reconciles the host table with a wanted list by matching rows on name and address. It deletes
 * rows no longer wanted, together with their history, appends new ones and counts each kind of
 * change.
 */
#include "monitor/host_list_merge.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace quorbel {
namespace {

bool sameHost(const HostRow& left, const HostRow& right) {
    return left.name == right.name && left.address == right.address;
}

}  // namespace

HostListMerge mergeHostList(HostTable& table, ResponseHistory& history, const std::vector<IdentifiedRow>& wanted) {
    HostListMerge merge;
    std::vector<IdentifiedRow> unmatched = wanted;
    for (const IdentifiedRow& current : table.snapshot()) {
        // Each match consumes its wanted entry, so rows pair one to one: table {A, A} against
        // wanted {A} keeps one A and removes the other.
        const auto match = std::find_if(unmatched.begin(), unmatched.end(), [&current](const IdentifiedRow& entry) {
            return sameHost(entry.row, current.row);
        });
        if (match != unmatched.end()) {
            unmatched.erase(match);
            ++merge.kept;
        } else if (const std::optional<int> index = table.rowIndex(current.id)) {
            table.deleteRow(*index);
            history.forget(current.id);
            ++merge.removed;
        }
    }
    for (IdentifiedRow& entry : unmatched) {
        entry.row.state = RowState::NotProbed;
        entry.row.response = {};
        entry.row.failureCount = 0;
        table.appendRow(std::move(entry.row));
        ++merge.added;
    }
    return merge;
}

}  // namespace quorbel
