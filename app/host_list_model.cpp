/*
 * Mirrors the connection's host rows in a Qt table model. The constructor takes a snapshot from
 * observeRows and registers a callback. The callback reposts each later change to the GUI thread
 * as a queued call to apply, which splices it into the copy with the matching insert, remove,
 * reset or dataChanged signals. data and flags render rows through presenter functions, using the
 * current RowsShown and the unsaved row ids; setting either one signals the affected cells. The
 * destructor clears the observer, so nothing is queued after it.
 */
#include "app/host_list_model.h"

#include <QMetaObject>
#include <QString>
#include <utility>

#include "presenter/host_list_view.h"
#include "presenter/texts.h"
#include "ui/pictures.h"
#include "ui/qt_text.h"

namespace quorbel {

namespace texts = presenter::texts;

HostListModel::HostListModel(MonitorConnection& connection, QObject* parent)
    : QAbstractTableModel(parent), connection_(connection) {
    // Called under the table's lock, so changes are queued in the order
    // they happened; the copy travels with the event.
    rows_ = connection_.observeRows([this](const TableChange& change) {
        // The lambda captures the change by value, so the queued call owns its copy after the
        // worker's callback returns. With this model as the context object, Qt drops the call if
        // the model is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, change] { apply(change); }, Qt::QueuedConnection);
    });
}

HostListModel::~HostListModel() {
    // Once this returns no worker can queue another change to this model.
    connection_.observeRows({});
}

int HostListModel::rowCount(const QModelIndex& parent) const {
    // Only the invisible root has children; a valid parent gets zero rows, as a flat table
    // requires.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HostListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant HostListModel::data(const QModelIndex& index, int role) const {
    // Indexes past the copy's end or the column count give an empty QVariant instead of reading
    // outside rows_.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) || index.column() >= kColumnCount) return {};
    const IdentifiedRow& entry = rows_[static_cast<std::size_t>(index.row())];
    const HostRow& row = entry.row;
    if (role == Qt::DisplayRole)
        return qtText(presenter::shownRow(row, rowsShown_, presenter::rowSaved(entry.id, unsavedRows_))
                          .cells[static_cast<std::size_t>(index.column())]);
    if (role == kStateRole) return static_cast<int>(row.state);
    if (role == Qt::DecorationRole && index.column() == NameColumn) {
        const QPixmap picture = pictures::statePicture(static_cast<int>(presenter::shownRow(row, rowsShown_).picture));
        // A null pixmap adds no decoration, so the cell shows text only.
        if (!picture.isNull()) return picture;
    }
    return {};
}

QVariant HostListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return qtText(presenter::columnHeader(section));
}

Qt::ItemFlags HostListModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags shown = QAbstractTableModel::flags(index);
    if (presenter::rowLook(rowsShown_) == presenter::RowLook::Live) return shown;
    // Unless rowLook says Live, items lose the enabled and selectable flags, which greys them and
    // blocks selection.
    return shown & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
}

void HostListModel::setRowsShown(RowsShown rows) {
    if (rows == rowsShown_) return;
    rowsShown_ = rows;
    // Every cell's text and flags depend on rowsShown_, so the whole table is signalled. An empty
    // table is skipped, since rowCount() - 1 would be -1.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

void HostListModel::setUnsavedRows(std::vector<RowId> rows) {
    unsavedRows_ = std::move(rows);
    // Only the name column is signalled, as the unsaved mark is the only part that changed.
    if (!rows_.empty()) emit dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn));
}

std::optional<RowId> HostListModel::rowIdAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return std::nullopt;
    return rows_[row].id;
}

int HostListModel::indexOf(RowId id) const {
    // A linear scan by id: positions shift on removal, so a changed or removed row is found by its
    // identity.
    for (std::size_t index = 0; index < rows_.size(); ++index)
        if (rows_[index].id == id) return static_cast<int>(index);
    return -1;
}

void HostListModel::apply(const TableChange& change) {
    switch (change.kind) {
        case TableChange::Kind::RowAppended: {
            const int row = static_cast<int>(rows_.size());
            beginInsertRows({}, row, row);
            rows_.push_back(change.row);
            endInsertRows();
            break;
        }
        case TableChange::Kind::RowChanged: {
            const int row = indexOf(change.row.id);
            // A change for an id that is not in the copy is ignored.
            if (row < 0) return;
            rows_[row] = change.row;
            emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
            break;
        }
        case TableChange::Kind::RowRemoved: {
            const int row = indexOf(change.row.id);
            if (row < 0) return;
            beginRemoveRows({}, row, row);
            rows_.erase(rows_.begin() + row);
            endRemoveRows();
            break;
        }
        case TableChange::Kind::Reset:
            beginResetModel();
            // Reset replaces the whole copy, which covers any number of changes at once.
            rows_ = change.rows;
            endResetModel();
            break;
    }
}

}  // namespace quorbel
