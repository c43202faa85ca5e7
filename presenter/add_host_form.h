#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "presenter/form_view.h"

namespace quorbel::presenter {

// Which address box the add-host window shows.
enum class AddressKind { Ipv4, Ipv6 };

// What the confirm button makes of the address boxes.
struct AddressEntered {
    // The address to add, "" for none; nothing: the window stays open for
    // the IPv6 box to be mended.
    std::optional<std::string> address;
    // The IPv6 box's text is selected, so the next typing replaces what was refused.
    bool selectIpv6Text = false;
};

// `ipv4` is the IPv4 box's dotted address, "" when the box is blank: the
// host is listed and saved, and takes no part in the rounds until it has an
// address. `ipv6` is the IPv6 box's text as typed: a blank one adds nothing,
// and one the prober would skip is refused with the reason told, so the
// host never sits in the list unwatched.
AddressEntered enteredAddress(AddressKind kind, std::string_view ipv4, std::string_view ipv6, FormView& view);

}  // namespace quorbel::presenter
