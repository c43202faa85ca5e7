#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace quorbel {

class Dialogs;
class HostListStore;
class HostTable;
class Ipv4AddressEdit;

// Adds one host to the table and saves the host list at once.
class AddHostWindow : public QDialog {
    Q_OBJECT
public:
    AddHostWindow(HostTable& table, HostListStore& hostList, Dialogs& dialogs, QWidget* parent = nullptr);

private:
    void confirm();

    HostTable& table_;
    HostListStore& hostList_;
    Dialogs& dialogs_;

    QLineEdit* hostNameEdit_ = nullptr;
    Ipv4AddressEdit* hostAddressEdit_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
};

}  // namespace quorbel
