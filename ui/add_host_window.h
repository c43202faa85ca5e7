#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "common/status.h"

class QCheckBox;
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
    enum class AddressKind { Ipv4, Ipv6 };

    AddressKind addressKind() const;
    void showAddressKind(AddressKind kind);
    void confirm();
    // The address to add, or the empty text when there is none yet: the
    // address field then has the focus again, after a warning saying why
    // when an IPv6 address was refused.
    // The address to add, or none when the window stays open.
    std::optional<QString> enteredAddress();
    std::optional<QString> enteredIpv6Address();

    AddHost addHost_;
    Dialogs& dialogs_;

    QLineEdit* hostNameEdit_ = nullptr;
    Ipv4AddressEdit* hostAddressEdit_ = nullptr;
    QLineEdit* hostIpv6AddressEdit_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QCheckBox* ipv6Check_ = nullptr;
};

}  // namespace quorbel
