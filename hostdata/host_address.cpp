#include "hostdata/host_address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorbel {
namespace {

bool isDecimalPart(std::string_view part) {
    if (part.empty() || part.size() > 3) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    int value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

bool isDottedIpv4(std::string_view address) {
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = address.find('.');
        const bool last = part == 3;
        if (last != (dot == std::string_view::npos)) return false;
        if (!isDecimalPart(address.substr(0, dot))) return false;
        if (!last) address.remove_prefix(dot + 1);
    }
    return true;
}

using Ipv6Address = std::array<std::uint8_t, 16>;

std::optional<int> hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// A group of one to four hex digits.
std::optional<std::uint16_t> parseGroup(std::string_view group) {
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : group) {
        const std::optional<int> digit = hexDigitValue(c);
        if (!digit) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(*digit);
    }
    return static_cast<std::uint16_t>(value);
}

// The dotted IPv4 tail of an IPv6 text, as its four bytes.
bool appendIpv4Tail(std::string_view tail, std::array<std::uint8_t, 16>& bytes, std::size_t& used) {
    if (used + 4 > bytes.size() || !isDottedIpv4(tail)) return false;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = tail.find('.');
        int value = 0;
        for (const char c : tail.substr(0, dot)) value = value * 10 + (c - '0');
        bytes[used++] = static_cast<std::uint8_t>(value);
        if (dot != std::string_view::npos) tail.remove_prefix(dot + 1);
    }
    return true;
}

// Reads IPv6 text as inet_pton does on Linux: eight groups, or fewer around
// one "::" that stands for at least one zero group, the last 32 bits
// optionally in dotted IPv4 form; no zone, no brackets, no white space.
std::optional<Ipv6Address> parseIpv6(std::string_view text) {
    Ipv6Address bytes{};
    std::size_t used = 0;
    std::optional<std::size_t> gap;  // where "::" stands, in bytes
    if (text.starts_with("::")) {
        gap = 0;
        text.remove_prefix(2);
    } else if (text.starts_with(":")) {
        return std::nullopt;
    }
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
            if (!appendIpv4Tail(group, bytes, used)) return std::nullopt;
            break;
        }
        const std::optional<std::uint16_t> value = parseGroup(group);
        if (!value || used + 2 > bytes.size()) return std::nullopt;
        bytes[used++] = static_cast<std::uint8_t>(*value >> 8);
        bytes[used++] = static_cast<std::uint8_t>(*value & 0xFF);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
        if (text.starts_with(":")) {
            if (gap) return std::nullopt;
            gap = used;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return std::nullopt;  // a single trailing colon
        }
    }
    if (gap) {
        if (used == bytes.size()) return std::nullopt;  // "::" must stand for something
        const std::size_t moved = used - *gap;
        Ipv6Address expanded{};
        for (std::size_t index = 0; index < *gap; ++index) expanded[index] = bytes[index];
        for (std::size_t index = 0; index < moved; ++index)
            expanded[bytes.size() - moved + index] = bytes[*gap + index];
        return expanded;
    }
    if (used != bytes.size()) return std::nullopt;
    return bytes;
}

bool isLinkLocal(const Ipv6Address& address) { return address[0] == 0xFE && (address[1] & 0xC0) == 0x80; }

bool isIpv4Mapped(const Ipv6Address& address) {
    for (std::size_t index = 0; index < 10; ++index)
        if (address[index] != 0) return false;
    return address[10] == 0xFF && address[11] == 0xFF;
}

// The longest IPv6 text inet_pton reads: eight groups, or six and an IPv4 tail.
constexpr std::size_t kLongestIpv6Text = 45;

bool isProbeableIpv6(std::string_view address) {
    if (address.size() > kLongestIpv6Text) return false;
    const std::optional<Ipv6Address> parsed = parseIpv6(address);
    return parsed && !isLinkLocal(*parsed) && !isIpv4Mapped(*parsed);
}

}  // namespace

bool isProbeableAddress(std::string_view address) {
    if (address.find(':') != std::string_view::npos) return isProbeableIpv6(address);
    return isDottedIpv4(address);
}

}  // namespace quorbel
