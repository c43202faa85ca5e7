#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorbel::presenter {

using Ipv6Bytes = std::array<std::uint8_t, 16>;

// IPv6 text as the system reads it (inet_pton); none when it is no address.
std::optional<Ipv6Bytes> readIpv6(std::string_view text);

// fe80::/10.
constexpr bool isLinkLocal(const Ipv6Bytes& address) { return address[0] == 0xFE && (address[1] & 0xC0) == 0x80; }

// ::ffff:0:0/96.
constexpr bool isIpv4Mapped(const Ipv6Bytes& address) {
    for (std::size_t index = 0; index < 10; ++index)
        if (address[index] != 0) return false;
    return address[10] == 0xFF && address[11] == 0xFF;
}

}  // namespace quorbel::presenter
