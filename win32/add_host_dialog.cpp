/*
 * Builds the add-host window. It shows either the IPv4 address control or a plain edit box for
 * IPv6, and switches between them when the check box is clicked. On confirm, the typed address
 * goes to presenter::enteredAddress with this window as its view. If an address comes back,
 * addHost_ receives it and the window closes.
 */
#include "win32/add_host_dialog.h"

#include <commctrl.h>

#include <vector>

#include "common/wide_text.h"
#include "presenter/texts.h"
#include "win32/control_ids.h"

namespace quorbel::win32 {
namespace {

std::string windowText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    // There is room for the terminating NUL; GetWindowTextW returns the number of characters it
    // copied, and the resize drops the rest.
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return fromWide(text);
}

// Dotted decimal; blank fields of a partly filled box read as 0.
std::string addressText(DWORD address) {
    // Each macro takes one byte of the address, highest first, so 0xC0A80001 gives 192.168.0.1.
    return std::to_string(FIRST_IPADDRESS(address)) + "." + std::to_string(SECOND_IPADDRESS(address)) + "." +
           std::to_string(THIRD_IPADDRESS(address)) + "." + std::to_string(FOURTH_IPADDRESS(address));
}

}  // namespace

std::wstring_view AddHostDialog::title() const {
    // The text is converted only once, and because it is static the returned view stays valid.
    static const std::wstring text = toWide(presenter::texts::addHostTitle());
    return text;
}

void AddHostDialog::createControls() {
    namespace texts = presenter::texts;
    addControl(L"STATIC", texts::hostNameLabel(), SS_RIGHT | SS_CENTERIMAGE, {24, 20, 48, 32}, -1);
    nameEdit_ = addControl(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, {74, 24, 160, 24}, kHostNameEditId);
    addControl(L"STATIC", texts::hostAddressLabel(), SS_LEFT | SS_CENTERIMAGE, {16, 60, 48, 32}, -1);
    addressEdit_ = addControl(WC_IPADDRESSW, "", WS_TABSTOP, {74, 64, 160, 24}, kHostAddressEditId);
    // Shown in the IPv4 box's place when the IPv6 box is ticked.
    ipv6AddressEdit_ =
        addControl(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, {74, 64, 160, 24}, kHostIpv6AddressEditId);
    // Both address boxes share one rectangle, so only one of them may be visible at a time.
    ShowWindow(ipv6AddressEdit_, SW_HIDE);
    addControl(L"BUTTON", texts::confirmButton(), BS_PUSHBUTTON | WS_TABSTOP, {120, 112, 112, 24}, kConfirmButtonId);
    // Last in the Tab order, so Tab and Space after an IPv4 address still press the confirm button.
    ipv6Check_ =
        addControl(L"BUTTON", texts::ipv6Check(), BS_AUTOCHECKBOX | WS_TABSTOP, {16, 112, 96, 24}, kIpv6CheckId);
    SetFocus(nameEdit_);
}

void AddHostDialog::command(int id, int code) {
    // Only button clicks are acted on; every other notification from the controls is ignored.
    if (code != BN_CLICKED) return;
    if (id == kConfirmButtonId) confirm();
    if (id == kIpv6CheckId) showAddressKind();
}

void AddHostDialog::showAddressKind() {
    const bool ipv6 = SendMessageW(ipv6Check_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    ShowWindow(ipv6 ? addressEdit_ : ipv6AddressEdit_, SW_HIDE);
    ShowWindow(ipv6 ? ipv6AddressEdit_ : addressEdit_, SW_SHOW);
    SetFocus(ipv6 ? ipv6AddressEdit_ : addressEdit_);
}

void AddHostDialog::confirm() {
    const bool ipv6 = SendMessageW(ipv6Check_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    const presenter::AddressEntered entered =
        presenter::enteredAddress(ipv6 ? presenter::AddressKind::Ipv6 : presenter::AddressKind::Ipv4,
                                  ipv6 ? std::string() : ipv4Address(), windowText(ipv6AddressEdit_), *this);
    // With no address the window stays open for correction; selectIpv6Text selects the whole IPv6
    // text so the next typing replaces it.
    if (!entered.address) {
        SetFocus(ipv6AddressEdit_);
        if (entered.selectIpv6Text) SendMessageW(ipv6AddressEdit_, EM_SETSEL, 0, -1);
        return;
    }
    addHost_(windowText(nameEdit_), *entered.address);
    close();
}

std::string AddHostDialog::ipv4Address() const {
    // When all four fields are empty the result is "", so the presenter sees that no IPv4 address
    // was given.
    if (SendMessageW(addressEdit_, IPM_ISBLANK, 0, 0)) return {};
    DWORD address = 0;
    SendMessageW(addressEdit_, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    return addressText(address);
}

void AddHostDialog::warn(std::string_view caption, const std::string& text) {
    messageBox(window(), text, caption, MB_OK | MB_ICONWARNING);
}

void AddHostDialog::inform(std::string_view caption, std::string_view text) {
    messageBox(window(), text, caption, MB_OK | MB_ICONINFORMATION);
}

}  // namespace quorbel::win32
