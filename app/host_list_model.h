#pragma once

#include <QAbstractTableModel>
#include <QMutex>
#include <QPointer>
#include <memory>
#include <vector>

#include "connection/monitor_connection.h"
#include "hostdata/host_table.h"

namespace quorbel {

// The list's view of the monitor's hosts, this program's or the service's.
// It keeps its own copy of the rows and applies the changes in the order
// they happened, on the GUI thread, so probe workers never touch a widget.
class HostListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The row's state picture index, as an int.
    static constexpr int kStateRole = Qt::UserRole;

    explicit HostListModel(MonitorConnection& connection, QObject* parent = nullptr);
    ~HostListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Rows last seen are shown disabled (greyed) and cannot be selected.
    void setRowsShown(RowsShown rows);
    RowsShown rowsShown() const { return rowsShown_; }

    // The rows whose names say they are not saved.
    void setUnsavedRows(std::vector<RowId> rows);

    // The identity of the row shown at `row`, if any.
    std::optional<RowId> rowIdAt(int row) const;
    // The rows as shown now.
    const std::vector<IdentifiedRow>& rows() const { return rows_; }

private:
    void apply(const TableChange& change);
    int indexOf(RowId id) const;

    MonitorConnection& connection_;
    std::vector<IdentifiedRow> rows_;
    RowsShown rowsShown_ = RowsShown::Current;
    std::vector<RowId> unsavedRows_;
};

}  // namespace quorbel
