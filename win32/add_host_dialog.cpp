#include "win32/add_host_dialog.h"

#include <commctrl.h>

#include <vector>

#include "common/wide_text.h"
#include "presenter/address_refusal.h"
#include "presenter/texts.h"
#include "win32/control_ids.h"

namespace quorbel::win32 {
namespace {

std::string windowText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return fromWide(text);
}

// Dotted decimal; blank fields of a partly filled box read as 0.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string addressText(DWORD address) {
    return std::to_string(FIRST_IPADDRESS(address)) + "." + std::to_string(SECOND_IPADDRESS(address)) + "." +
           std::to_string(THIRD_IPADDRESS(address)) + "." + std::to_string(FOURTH_IPADDRESS(address));
}

}  // namespace

std::wstring_view AddHostDialog::title() const {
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
    ShowWindow(ipv6AddressEdit_, SW_HIDE);
    addControl(L"BUTTON", texts::confirmButton(), BS_PUSHBUTTON | WS_TABSTOP, {120, 112, 112, 24}, kConfirmButtonId);
    // Last in the Tab order, so Tab and Space after an IPv4 address still press the confirm button.
    ipv6Check_ =
        addControl(L"BUTTON", texts::ipv6Check(), BS_AUTOCHECKBOX | WS_TABSTOP, {16, 112, 96, 24}, kIpv6CheckId);
    SetFocus(nameEdit_);
}

void AddHostDialog::command(int id, int code) {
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
    const std::optional<std::string> address = enteredAddress();
    if (!address) return;
    addHost_(windowText(nameEdit_), *address);
    close();
}

std::optional<std::string> AddHostDialog::enteredAddress() {
    if (SendMessageW(ipv6Check_, BM_GETCHECK, 0, 0) == BST_CHECKED) return enteredIpv6Address();
    // A blank box is an empty address: the host is listed and saved, and takes
    // no part in the rounds until it has an address.
    if (SendMessageW(addressEdit_, IPM_ISBLANK, 0, 0)) return std::string();
    DWORD address = 0;
    SendMessageW(addressEdit_, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    return addressText(address);
}

std::optional<std::string> AddHostDialog::enteredIpv6Address() {
    const std::string address = trimmed(windowText(ipv6AddressEdit_));
    if (address.empty()) {
        SetFocus(ipv6AddressEdit_);
        return std::nullopt;
    }
    // The prober skips such an address, so the host would sit in the list
    // unwatched; the operator hears why now rather than never.
    if (const std::optional<std::string> refusal = presenter::ipv6Refusal(address)) {
        messageBox(window(), *refusal, presenter::texts::addressRefusedCaption(), MB_OK | MB_ICONWARNING);
        SetFocus(ipv6AddressEdit_);
        SendMessageW(ipv6AddressEdit_, EM_SETSEL, 0, -1);
        return std::nullopt;
    }
    return address;
}

}  // namespace quorbel::win32
