#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/host_table.h"

namespace quorbel::presenter {

// Whether the rows shown are the monitor's current ones.
enum class RowsShown {
    Current,
    LastSeen,  // the service that published them is gone: kept, greyed
};

// One column of the host list, left to right.
struct ListColumn {
    Column column;
    std::string_view header;
    int width = 0;  // pixels
};
const std::array<ListColumn, kColumnCount>& listColumns();

// The header of `column`; empty for a column the list does not have.
std::string_view columnHeader(int column);

// How a row looks: last-seen rows are greyed and cannot be selected.
enum class RowLook { Live, Greyed };
RowLook rowLook(RowsShown rows);

// Whether a row is in the saved host list; an unsaved one says so before its name.
enum class RowSaved { Saved, NotSaved };
RowSaved rowSaved(RowId row, const std::vector<RowId>& unsavedRows);

// A row as the list draws it.
struct ShownRow {
    std::array<std::string, kColumnCount> cells;
    // The picture at the start of the name cell; None draws none.
    RowState picture = RowState::None;
    RowLook look = RowLook::Live;
};
ShownRow shownRow(const HostRow& row, RowsShown rows, RowSaved saved = RowSaved::Saved);

}  // namespace quorbel::presenter
