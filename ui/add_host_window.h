#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "common/status.h"
#include "presenter/add_host_form.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quorbel {

class Dialogs;
class Ipv4AddressEdit;

// Asks for one host; whoever owns the host list adds and saves it.
class AddHostWindow : public QDialog, private presenter::FormView {
    Q_OBJECT
public:
    // Adds the host and saves the list, once the window has closed; the
    // owner tells a failed save (the host stays in the list all the same).
    using AddHost = std::function<void(std::string name, std::string address)>;

    AddHostWindow(AddHost addHost, Dialogs& dialogs, QWidget* parent = nullptr);

private:
    using AddressKind = presenter::AddressKind;

    AddressKind addressKind() const;
    void showAddressKind(AddressKind kind);
    void confirm();

    void warn(std::string_view caption, const std::string& text) override;
    void inform(std::string_view caption, std::string_view text) override;

    AddHost addHost_;
    Dialogs& dialogs_;

    QLineEdit* hostNameEdit_ = nullptr;
    Ipv4AddressEdit* hostAddressEdit_ = nullptr;
    QLineEdit* hostIpv6AddressEdit_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QCheckBox* ipv6Check_ = nullptr;
};

}  // namespace quorbel
