#pragma once

#include <functional>
#include <optional>
#include <string>

#include "win32/secondary_window.h"

namespace quorbel::win32 {

// "新增主机": a name and an IPv4 address, or an IPv6 one typed; OK adds the
// host (the main window saves the list) and closes. A blank address adds
// nothing, and an IPv6 address the prober would skip is refused with the reason.
class AddHostDialog : public SecondaryWindow {
public:
    using AddHost = std::function<void(std::string name, std::string address)>;
    explicit AddHostDialog(AddHost addHost) : addHost_(std::move(addHost)) {}

private:
    std::wstring_view title() const override;
    SIZE outerSize() const override { return {273, 181}; }
    void createControls() override;
    void command(int id, int code) override;

    void confirm();
    void showAddressKind();
    // The address as typed, or none (and the operator told why) when it is not added.
    std::optional<std::string> enteredAddress();
    std::optional<std::string> enteredIpv6Address();

    AddHost addHost_;
    HWND nameEdit_ = nullptr;
    HWND addressEdit_ = nullptr;
    HWND ipv6AddressEdit_ = nullptr;
    HWND ipv6Check_ = nullptr;
};

}  // namespace quorbel::win32
