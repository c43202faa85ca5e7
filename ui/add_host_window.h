#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "common/status.h"

class QLineEdit;
class QPushButton;

namespace quorbel {

class Dialogs;
class Ipv4AddressEdit;

// Asks for one host; whoever owns the host list adds and saves it.
class AddHostWindow : public QDialog {
    Q_OBJECT
public:
    // Adds the host and saves the list; the host stays even when the save fails.
    using AddHost = std::function<Status(std::string name, std::string address)>;

    AddHostWindow(AddHost addHost, Dialogs& dialogs, QWidget* parent = nullptr);

private:
    void confirm();

    AddHost addHost_;
    Dialogs& dialogs_;

    QLineEdit* hostNameEdit_ = nullptr;
    Ipv4AddressEdit* hostAddressEdit_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
};

}  // namespace quorbel
