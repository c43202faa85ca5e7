/*
 * A fixed-size dialog asks for a host name and an address, IPv4 or IPv6. Two address editors share
 * one rectangle, and the IPv6 checkbox decides which of them is shown and focused. On confirm, the
 * checked kind and the text of both editors go to presenter::enteredAddress, which gets this
 * window for its warnings and notices. warn and inform pass these on to Dialogs with this window
 * as parent. Only a usable address closes the dialog and reaches the addHost callback together
 * with the name.
 */
#include "ui/add_host_window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <optional>
#include <string>
#include <utility>

#include "presenter/texts.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/ipv4_address_edit.h"
#include "ui/qt_text.h"
#include "ui/window_geometry.h"

namespace quorbel {

namespace texts = presenter::texts;
namespace {

constexpr QSize kOuterSize{273, 181};
constexpr int kFontPixels = 14;
// Both address editors use this rectangle, so they occupy the same place.
constexpr QRect kAddressGeometry{74, 64, 160, 24};

}  // namespace

AddHostWindow::AddHostWindow(AddHost addHost, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), addHost_(std::move(addHost)), dialogs_(dialogs) {
    setWindowTitle(qtText(texts::addHostTitle()));
    setFont(controls::pixelFont(font(), kFontPixels));
    makeFixedCentredWindow(*this, kOuterSize);

    controls::transparentLabel(qtText(texts::hostNameLabel()), this, QRect(24, 20, 48, 32), Qt::AlignRight);
    hostNameEdit_ = new QLineEdit(this);
    hostNameEdit_->setObjectName(QStringLiteral("hostNameEdit"));
    hostNameEdit_->setGeometry(74, 24, 160, 24);

    controls::transparentLabel(qtText(texts::hostAddressLabel()), this, QRect(16, 60, 48, 32), Qt::AlignLeft);
    hostAddressEdit_ = new Ipv4AddressEdit(this);
    hostAddressEdit_->setObjectName(QStringLiteral("hostAddressEdit"));
    hostAddressEdit_->setGeometry(kAddressGeometry);
    // Shown in the IPv4 box's place, and in its place in the Tab order.
    hostIpv6AddressEdit_ = new QLineEdit(this);
    hostIpv6AddressEdit_->setObjectName(QStringLiteral("hostIpv6AddressEdit"));
    hostIpv6AddressEdit_->setGeometry(kAddressGeometry);
    // The IPv6 editor starts hidden, matching the unticked checkbox.
    hostIpv6AddressEdit_->hide();

    confirmButton_ = controls::plainButton(qtText(texts::confirmButton()), this, QRect(120, 112, 112, 24));
    confirmButton_->setObjectName(QStringLiteral("confirmButton"));
    connect(confirmButton_, &QPushButton::clicked, this, &AddHostWindow::confirm);

    // Last in the Tab order, so Tab and Space after an IPv4 address still
    // press the confirm button.
    ipv6Check_ = new QCheckBox(qtText(texts::ipv6Check()), this);
    ipv6Check_->setObjectName(QStringLiteral("ipv6Check"));
    ipv6Check_->setGeometry(16, 112, 96, 24);
    connect(ipv6Check_, &QCheckBox::toggled, this,
            [this](bool ticked) { showAddressKind(ticked ? AddressKind::Ipv6 : AddressKind::Ipv4); });
}

AddHostWindow::AddressKind AddHostWindow::addressKind() const {
    // The checkbox alone decides the kind, whichever editor last had text.
    return ipv6Check_->isChecked() ? AddressKind::Ipv6 : AddressKind::Ipv4;
}

void AddHostWindow::showAddressKind(AddressKind kind) {
    QWidget* shown = kind == AddressKind::Ipv6 ? static_cast<QWidget*>(hostIpv6AddressEdit_) : hostAddressEdit_;
    QWidget* hidden = kind == AddressKind::Ipv6 ? static_cast<QWidget*>(hostAddressEdit_) : hostIpv6AddressEdit_;
    // The old editor is hidden before the new one shows. Focus then moves to the shown editor so
    // typing can go on.
    hidden->hide();
    shown->show();
    shown->setFocus(Qt::OtherFocusReason);
}

void AddHostWindow::confirm() {
    const presenter::AddressEntered entered = presenter::enteredAddress(
        addressKind(), hostAddressEdit_->address().toStdString(), hostIpv6AddressEdit_->text().toStdString(), *this);
    // When there is no address, the dialog stays open with focus on the IPv6 editor, and its text
    // is selected if the presenter asks for that.
    if (!entered.address) {
        hostIpv6AddressEdit_->setFocus(Qt::OtherFocusReason);
        if (entered.selectIpv6Text) hostIpv6AddressEdit_->selectAll();
        return;
    }
    const std::string name = hostNameEdit_->text().toStdString();
    // accept() runs before addHost_, so the dialog has finished by the time the callback gets the
    // name and address.
    accept();
    addHost_(name, *entered.address);
}

void AddHostWindow::warn(std::string_view caption, const std::string& text) {
    // The text is a runtime std::string read as UTF-8, while the caption goes through qtText.
    dialogs_.warn(this, qtText(caption), QString::fromStdString(text));
}

void AddHostWindow::inform(std::string_view caption, std::string_view text) {
    dialogs_.inform(this, qtText(caption), qtText(text));
}

}  // namespace quorbel
