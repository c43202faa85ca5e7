#pragma once

#include <functional>
#include <optional>
#include <string>

#include "presenter/add_host_form.h"
#include "win32/secondary_window.h"

namespace quorbel::win32 {

// "新增主机": a name and an IPv4 address, or an IPv6 one typed; OK adds the
// host (the main window saves the list) and closes.
class AddHostDialog : public SecondaryWindow, private presenter::FormView {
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
    // The IPv4 box's dotted address, "" when it is blank.
    std::string ipv4Address() const;

    void warn(std::string_view caption, const std::string& text) override;
    void inform(std::string_view caption, std::string_view text) override;

    AddHost addHost_;
    HWND nameEdit_ = nullptr;
    HWND addressEdit_ = nullptr;
    HWND ipv6AddressEdit_ = nullptr;
    HWND ipv6Check_ = nullptr;
};

}  // namespace quorbel::win32
