#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "hostdata/host_table.h"

namespace quorbel::win32 {

// The list view in report mode that mirrors the monitor's rows, as the
// presenter says a row looks.
class HostListControl {
public:
    // Creates the list as a child of `parent` at `area`.
    HWND create(HWND parent, const RECT& area);
    HWND window() const { return window_; }

    // The rows as the monitor has them now.
    void show(const std::vector<IdentifiedRow>& rows);
    // Keeps the mirror in step with one change of the table.
    void apply(const TableChange& change);
    const std::vector<IdentifiedRow>& rows() const { return rows_; }

    // The host under the selection, if any.
    std::optional<RowId> selectedHost() const;

private:
    void redraw();
    void setRow(int index, const HostRow& row);

    HWND window_ = nullptr;
    std::vector<IdentifiedRow> rows_;
};

}  // namespace quorbel::win32
