#include "presenter/host_list_view.h"

#include <algorithm>

#include "hostdata/host_address.h"
#include "presenter/texts.h"

namespace quorbel::presenter {

const std::array<ListColumn, kColumnCount>& listColumns() {
    static constexpr std::array<ListColumn, kColumnCount> kColumns{{
        {NameColumn, "名称", 120},
        {AddressColumn, "IP地址", 220},
        {ResponseColumn, "响应", 80},
        {FailureCountColumn, "无响应计数", 90},
    }};
    return kColumns;
}

std::string_view columnHeader(int column) {
    for (const ListColumn& shown : listColumns())
        if (shown.column == column) return shown.header;
    return {};
}

RowLook rowLook(RowsShown rows) { return rows == RowsShown::Current ? RowLook::Live : RowLook::Greyed; }

RowSaved rowSaved(RowId row, const std::vector<RowId>& unsavedRows) {
    return std::find(unsavedRows.begin(), unsavedRows.end(), row) == unsavedRows.end() ? RowSaved::Saved
                                                                                       : RowSaved::NotSaved;
}

ShownRow shownRow(const HostRow& row, RowsShown rows, RowSaved saved) {
    ShownRow shown;
    for (const ListColumn& column : listColumns())
        shown.cells[static_cast<std::size_t>(column.column)] = cellText(row, column.column);
    // The operator sees why a row is never probed, so it can be mended or deleted.
    if (!isProbeableAddress(row.address))
        shown.cells[static_cast<std::size_t>(ResponseColumn)] = texts::addressNotProbed();
    // Its misses are not counted yet: the operator sees why the count stays empty.
    if (row.waiting) shown.cells[static_cast<std::size_t>(FailureCountColumn)] = texts::waitingForFirstAnswer();
    // The host is monitored, but the next start would not know it. The mark
    // goes first: a narrow name column cuts the end of a long name, not it.
    if (saved == RowSaved::NotSaved) {
        std::string& name = shown.cells[static_cast<std::size_t>(NameColumn)];
        name.insert(0, texts::notSavedMark());
    }
    shown.picture = row.state;
    shown.look = rowLook(rows);
    return shown;
}

}  // namespace quorbel::presenter
