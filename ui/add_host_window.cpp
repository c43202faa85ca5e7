#include "ui/add_host_window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <utility>

#include "hostdata/host_address.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/ipv4_address_edit.h"
#include "ui/texts.h"
#include "ui/window_geometry.h"

namespace quorbel {
namespace {

constexpr QSize kOuterSize{273, 181};
constexpr int kFontPixels = 14;
constexpr QRect kAddressGeometry{74, 64, 160, 24};

bool readIpv6(const std::string& text, in6_addr& address) { return ::inet_pton(AF_INET6, text.c_str(), &address) == 1; }

// Why the prober would never probe `address` typed as an IPv6 address, or
// the empty text when it would. Whether it is probed is isProbeableAddress's
// call alone; the rest only picks the words.
QString ipv6Refusal(const QString& address) {
    const std::string text = address.toStdString();
    const bool probeable = isProbeableAddress(text);
    if (probeable && text.find(':') != std::string::npos) return {};
    if (probeable) return texts::ipv6AddressIsIpv4(address);
    if (text.find('%') != std::string::npos) return texts::ipv6AddressHasZone(address);
    in6_addr parsed{};
    if (readIpv6(text, parsed)) {
        if (IN6_IS_ADDR_LINKLOCAL(&parsed)) return texts::ipv6AddressIsLinkLocal(address);
        if (IN6_IS_ADDR_V4MAPPED(&parsed)) return texts::ipv6AddressIsIpv4Mapped(address);
    }
    return texts::notAnIpv6Address(address);
}

}  // namespace

AddHostWindow::AddHostWindow(AddHost addHost, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), addHost_(std::move(addHost)), dialogs_(dialogs) {
    setWindowTitle(texts::addHostTitle());
    setFont(controls::pixelFont(font(), kFontPixels));
    makeFixedCentredWindow(*this, kOuterSize);

    controls::transparentLabel(texts::hostNameLabel(), this, QRect(24, 20, 48, 32), Qt::AlignRight);
    hostNameEdit_ = new QLineEdit(this);
    hostNameEdit_->setObjectName(QStringLiteral("hostNameEdit"));
    hostNameEdit_->setGeometry(74, 24, 160, 24);

    controls::transparentLabel(texts::hostAddressLabel(), this, QRect(16, 60, 48, 32), Qt::AlignLeft);
    hostAddressEdit_ = new Ipv4AddressEdit(this);
    hostAddressEdit_->setObjectName(QStringLiteral("hostAddressEdit"));
    hostAddressEdit_->setGeometry(kAddressGeometry);
    // Shown in the IPv4 box's place, and in its place in the Tab order.
    hostIpv6AddressEdit_ = new QLineEdit(this);
    hostIpv6AddressEdit_->setObjectName(QStringLiteral("hostIpv6AddressEdit"));
    hostIpv6AddressEdit_->setGeometry(kAddressGeometry);
    hostIpv6AddressEdit_->hide();

    confirmButton_ = controls::plainButton(texts::confirmButton(), this, QRect(120, 112, 112, 24));
    confirmButton_->setObjectName(QStringLiteral("confirmButton"));
    connect(confirmButton_, &QPushButton::clicked, this, &AddHostWindow::confirm);

    // Last in the Tab order, so Tab and Space after an IPv4 address still
    // press the confirm button.
    ipv6Check_ = new QCheckBox(texts::ipv6Check(), this);
    ipv6Check_->setObjectName(QStringLiteral("ipv6Check"));
    ipv6Check_->setGeometry(16, 112, 96, 24);
    connect(ipv6Check_, &QCheckBox::toggled, this,
            [this](bool ticked) { showAddressKind(ticked ? AddressKind::Ipv6 : AddressKind::Ipv4); });
}

AddHostWindow::AddressKind AddHostWindow::addressKind() const {
    return ipv6Check_->isChecked() ? AddressKind::Ipv6 : AddressKind::Ipv4;
}

void AddHostWindow::showAddressKind(AddressKind kind) {
    QWidget* shown = kind == AddressKind::Ipv6 ? static_cast<QWidget*>(hostIpv6AddressEdit_) : hostAddressEdit_;
    QWidget* hidden = kind == AddressKind::Ipv6 ? static_cast<QWidget*>(hostAddressEdit_) : hostIpv6AddressEdit_;
    hidden->hide();
    shown->show();
    shown->setFocus(Qt::OtherFocusReason);
}

void AddHostWindow::confirm() {
    const QString address = enteredAddress();
    if (address.isEmpty()) return;
    const Status saved = addHost_(hostNameEdit_->text().toStdString(), address.toStdString());
    if (!saved) {
        dialogs_.warn(this, texts::hostListSaveCaption(),
                      texts::hostListSaveFailed(QString::fromStdString(saved.message())));
    }
    accept();
}

QString AddHostWindow::enteredAddress() {
    if (addressKind() == AddressKind::Ipv6) return enteredIpv6Address();
    // A host without an address would miss every probe and could shut the
    // machine down at the first round.
    if (hostAddressEdit_->isBlank()) {
        hostAddressEdit_->setFocus(Qt::OtherFocusReason);
        return {};
    }
    return hostAddressEdit_->address();
}

QString AddHostWindow::enteredIpv6Address() {
    const QString address = hostIpv6AddressEdit_->text().trimmed();
    if (address.isEmpty()) {
        hostIpv6AddressEdit_->setFocus(Qt::OtherFocusReason);
        return {};
    }
    // The prober skips such an address, so the host would sit in the list
    // unwatched; the operator hears why now rather than never.
    if (const QString refusal = ipv6Refusal(address); !refusal.isEmpty()) {
        dialogs_.warn(this, texts::addressRefusedCaption(), refusal);
        hostIpv6AddressEdit_->setFocus(Qt::OtherFocusReason);
        hostIpv6AddressEdit_->selectAll();
        return {};
    }
    return address;
}

}  // namespace quorbel
