#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <optional>
#include <vector>

#include "hostdata/host_table.h"
#include "presenter/host_list_view.h"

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
    // Whether the rows are the monitor's current ones, or a gone service's last.
    void setRowsShown(presenter::RowsShown rows);

    // The list's custom-draw notice, sent to its parent: rows last seen are
    // drawn grey, as the presenter says.
    LRESULT customDraw(NMLVCUSTOMDRAW& draw) const;

    // The rows whose names say they are not saved.
    void setUnsavedRows(std::vector<RowId> rows);

    // The host under the selection, if any.
    std::optional<RowId> selectedHost() const;

private:
    void redraw();
    void setRow(int index, const IdentifiedRow& entry);

    HWND window_ = nullptr;
    std::vector<IdentifiedRow> rows_;
    presenter::RowsShown rowsShown_ = presenter::RowsShown::Current;
    std::vector<RowId> unsavedRows_;
};

}  // namespace quorbel::win32
