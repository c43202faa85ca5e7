/*
 * Mirrors the monitor's rows in a report-mode list view. rows_ is the mirror: show, apply,
 * setRowsShown and setUnsavedRows change their state and then, apart from apply's changed-row
 * case, call redraw. redraw adds or deletes items at the end until the count matches rows_, then
 * rewrites every row through setRow. A row's cells and picture come from presenter::shownRow,
 * given the row, whether the rows are current, and whether the row is saved. An item's index is
 * its index in rows_, which is how selectedHost maps the selection back to a RowId.
 */
#include "win32/host_list_control.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

#include "common/wide_text.h"
#include "presenter/host_list_view.h"
#include "win32/control_ids.h"
#include "win32/pictures.h"

namespace quorbel::win32 {
namespace {

void setCell(HWND list, int row, int column, const std::string& text) {
    // The wide copy stays alive through SendMessageW, which returns only after the list has read
    // it.
    std::wstring wide = toWide(text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = wide.data();
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

HWND HostListControl::create(HWND parent, const RECT& area) {
    window_ =
        CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER, area.left,
                        area.top, area.right - area.left, area.bottom - area.top, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListViewId)), GetModuleHandleW(nullptr), nullptr);
    if (!window_) return nullptr;
    // Double buffering keeps redraw's rewrite of every row from flickering.
    SendMessageW(window_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    // An item's iImage indexes this image list. setRow takes that index from shown.picture.
    SendMessageW(window_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(statePictures()));
    for (const presenter::ListColumn& column : presenter::listColumns()) {
        std::wstring header = toWide(column.header);
        LVCOLUMNW entry{};
        entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        entry.fmt = LVCFMT_LEFT;
        entry.cx = column.width;
        entry.pszText = header.data();
        entry.iSubItem = column.column;
        SendMessageW(window_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column.column), reinterpret_cast<LPARAM>(&entry));
    }
    return window_;
}

void HostListControl::show(const std::vector<IdentifiedRow>& rows) {
    rows_ = rows;
    redraw();
}

void HostListControl::apply(const TableChange& change) {
    // Rows are matched by id, not by position.
    const auto sameRow = [&](const IdentifiedRow& entry) { return entry.id == change.row.id; };
    switch (change.kind) {
        case TableChange::Kind::RowAppended: rows_.push_back(change.row); break;
        case TableChange::Kind::RowChanged: {
            const auto found = std::find_if(rows_.begin(), rows_.end(), sameRow);
            // A change for an id the mirror lacks is ignored.
            if (found == rows_.end()) return;
            found->row = change.row.row;
            // Only this row's cells and picture are rewritten; the other rows are left alone.
            setRow(static_cast<int>(found - rows_.begin()), *found);
            return;
        }
        // Removes every entry with that id. redraw then deletes the last item and rewrites the
        // rest, so the rows below move up.
        case TableChange::Kind::RowRemoved: std::erase_if(rows_, sameRow); break;
        case TableChange::Kind::Reset: rows_ = change.rows; break;
    }
    redraw();
}

void HostListControl::setRowsShown(presenter::RowsShown rows) {
    // Returning early on an unchanged value avoids a full redraw.
    if (rows == rowsShown_) return;
    rowsShown_ = rows;
    // A disabled list is greyed, and none of its rows can be selected.
    const bool live = presenter::rowLook(rows) == presenter::RowLook::Live;
    if (!live) {
        LVITEMW unselected{};
        unselected.stateMask = LVIS_SELECTED;
        // Item -1 stands for every item. A state of 0 under the LVIS_SELECTED mask clears the
        // selection.
        SendMessageW(window_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&unselected));
    }
    EnableWindow(window_, live ? TRUE : FALSE);
    redraw();
}

LRESULT HostListControl::customDraw(NMLVCUSTOMDRAW& draw) const {
    switch (draw.nmcd.dwDrawStage) {
        // Asks the list for a notice before each item is drawn.
        case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            // Only disabled, the list draws the rows of a gone service as if
            // they were live.
            if (presenter::rowLook(rowsShown_) != presenter::RowLook::Greyed) return CDRF_DODEFAULT;
            draw.clrText = GetSysColor(COLOR_GRAYTEXT);
            draw.clrTextBk = GetSysColor(COLOR_WINDOW);
            // Tells the list to use the colours just set.
            return CDRF_NEWFONT;
        default: return CDRF_DODEFAULT;
    }
}

void HostListControl::setUnsavedRows(std::vector<RowId> rows) {
    unsavedRows_ = std::move(rows);
    redraw();
}

std::optional<RowId> HostListControl::selectedHost() const {
    // Starting at -1 searches from the first item. An index outside rows_ yields nothing.
    const auto index = static_cast<int>(SendMessageW(window_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (index < 0 || index >= static_cast<int>(rows_.size())) return std::nullopt;
    return rows_[static_cast<std::size_t>(index)].id;
}

void HostListControl::redraw() {
    // Painting stays off during the bulk changes, and the list is repainted once at the end.
    SendMessageW(window_, WM_SETREDRAW, FALSE, 0);
    const auto shown = static_cast<int>(SendMessageW(window_, LVM_GETITEMCOUNT, 0, 0));
    const auto wanted = static_cast<int>(rows_.size());
    for (int index = shown; index < wanted; ++index) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = index;
        item.pszText = const_cast<wchar_t*>(L"");
        // New items start blank with no picture; the loop below fills them.
        item.iImage = -1;
        SendMessageW(window_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // Deletes from the end down, so the indices still to delete stay valid: with 5 shown and 3
    // wanted, item 4 goes, then item 3.
    for (int index = shown - 1; index >= wanted; --index)
        SendMessageW(window_, LVM_DELETEITEM, static_cast<WPARAM>(index), 0);
    for (int index = 0; index < wanted; ++index) setRow(index, rows_[static_cast<std::size_t>(index)]);
    SendMessageW(window_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(window_, nullptr, TRUE);
}

void HostListControl::setRow(int index, const IdentifiedRow& entry) {
    const presenter::ShownRow shown =
        presenter::shownRow(entry.row, rowsShown_, presenter::rowSaved(entry.id, unsavedRows_));
    for (int column = 0; column < kColumnCount; ++column)
        setCell(window_, index, column, shown.cells[static_cast<std::size_t>(column)]);
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = index;
    // The picture's enum value is used as its index in the state image list.
    item.iImage = static_cast<int>(shown.picture);
    SendMessageW(window_, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

}  // namespace quorbel::win32
