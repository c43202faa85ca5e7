/*
 * Decides whether a row's address text is one to probe and, if it is, whether it can never answer.
 * Text holding a colon goes through parseIpv6, which fills sixteen bytes group by group, notes
 * where "::" fell and then shifts the bytes after it to the end; text without a colon must pass
 * isDottedIpv4. silentAddressKind matches the resulting bytes against small tables of prefix
 * blocks through inBlock, where the first matching block wins. silentAddressWarning wraps any
 * match in a Reason that carries the address text and the kind's number.
 */
#include "hostdata/host_address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorbel {
namespace {

bool isDecimalPart(std::string_view part) {
    if (part.empty() || part.size() > 3) return false;
    // A leading zero is refused, so "01" and "00" fail while "0" passes; at most three digits keep
    // the value under 1000 before the 255 check.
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
        // Parts 0 to 2 must be followed by a dot and part 3 must not, so "1.2.3" and "1.2.3.4.5"
        // both fail.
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
    // Four hex digits reach at most 0xFFFF, so the cast loses nothing.
    return static_cast<std::uint16_t>(value);
}

// The dotted IPv4 tail of an IPv6 text, as its four bytes.
bool appendIpv4Tail(std::string_view tail, std::array<std::uint8_t, 16>& bytes, std::size_t& used) {
    // Four free bytes are needed: after six groups used is 12, which leaves exactly room for the
    // tail.
    if (used + 4 > bytes.size() || !isDottedIpv4(tail)) return false;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = tail.find('.');
        int value = 0;
        // isDottedIpv4 has already checked the digits, so they are summed here without checks.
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
        // Only the last piece may hold a dot, so an IPv4 tail must end the text.
        if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
            if (!appendIpv4Tail(group, bytes, used)) return std::nullopt;
            break;
        }
        const std::optional<std::uint16_t> value = parseGroup(group);
        // A ninth group would overflow the sixteen bytes and fails.
        if (!value || used + 2 > bytes.size()) return std::nullopt;
        bytes[used++] = static_cast<std::uint8_t>(*value >> 8);
        bytes[used++] = static_cast<std::uint8_t>(*value & 0xFF);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
        // A colon right after a separator marks "::"; a second "::" is refused, and ":::" fails
        // because the empty group that follows is rejected by parseGroup.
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
        // Example: "1::2" reads bytes 00 01 00 02 with gap 2; moved is 2, so 00 02 lands in bytes
        // 14 and 15 and zeros fill the space between.
        const std::size_t moved = used - *gap;
        Ipv6Address expanded{};
        for (std::size_t index = 0; index < *gap; ++index) expanded[index] = bytes[index];
        for (std::size_t index = 0; index < moved; ++index)
            expanded[bytes.size() - moved + index] = bytes[*gap + index];
        return expanded;
    }
    // Without "::", eight groups, or six and an IPv4 tail, must fill all sixteen bytes.
    if (used != bytes.size()) return std::nullopt;
    return bytes;
}

// fe80::/10 means the first byte is FE and the top two bits of the second are 10, which covers
// fe80 to febf.
bool isLinkLocal(const Ipv6Address& address) { return address[0] == 0xFE && (address[1] & 0xC0) == 0x80; }

// ::ffff:0:0/96 means ten zero bytes followed by FF FF.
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

// The four bytes of an address isDottedIpv4 accepted.
std::array<std::uint8_t, 4> ipv4Bytes(std::string_view address) {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t used = 0;
    // The return value is ignored, since the only caller passes text that isProbeableAddress has
    // already accepted as dotted IPv4.
    appendIpv4Tail(address, bytes, used);
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

struct Ipv4Block {
    std::array<std::uint8_t, 4> start;
    int prefixLength;
    SilentAddress kind;
};

struct Ipv6Block {
    std::array<std::uint8_t, 4> start;  // the first 32 bits; every block here is within them
    int prefixLength;
    SilentAddress kind;
};

// Whether the first `prefixLength` bits of `address` are those of `start`.
template <std::size_t N, std::size_t M>
bool inBlock(const std::array<std::uint8_t, N>& address, const std::array<std::uint8_t, M>& start, int prefixLength) {
    // Bits are taken from the most significant end; e.g. bit 9 is byte 1 with mask 0x40.
    for (int bit = 0; bit < prefixLength; ++bit) {
        const auto index = static_cast<std::size_t>(bit / 8);
        const int mask = 0x80 >> (bit % 8);
        if ((address[index] & mask) != (start[index] & mask)) return false;
    }
    return true;
}

// The narrower blocks first: 255.255.255.255 lies within 240.0.0.0/4.
constexpr Ipv4Block kSilentIpv4Blocks[] = {
    {{255, 255, 255, 255}, 32, SilentAddress::Broadcast},  {{192, 0, 2, 0}, 24, SilentAddress::Documentation},
    {{198, 51, 100, 0}, 24, SilentAddress::Documentation}, {{203, 0, 113, 0}, 24, SilentAddress::Documentation},
    {{0, 0, 0, 0}, 8, SilentAddress::ThisNetwork},         {{224, 0, 0, 0}, 4, SilentAddress::Multicast},
    {{240, 0, 0, 0}, 4, SilentAddress::Reserved},
};

// The /20 entry compares only the top four bits of its third byte, so it matches 3fff:0000 through
// 3fff:0fff.
constexpr Ipv6Block kSilentIpv6Blocks[] = {
    {{0x20, 0x01, 0x0d, 0xb8}, 32, SilentAddress::Documentation},
    {{0x3f, 0xff, 0x00, 0x00}, 20, SilentAddress::Documentation},
    {{0xff, 0x00, 0x00, 0x00}, 8, SilentAddress::Multicast},
};

SilentAddress silentIpv6Kind(const Ipv6Address& address) {
    // The all-zero address is checked before the table, which holds no entry for it.
    if (address == Ipv6Address{}) return SilentAddress::Unspecified;
    for (const Ipv6Block& block : kSilentIpv6Blocks)
        if (inBlock(address, block.start, block.prefixLength)) return block.kind;
    return SilentAddress::None;
}

SilentAddress silentIpv4Kind(const std::array<std::uint8_t, 4>& address) {
    for (const Ipv4Block& block : kSilentIpv4Blocks)
        if (inBlock(address, block.start, block.prefixLength)) return block.kind;
    return SilentAddress::None;
}

}  // namespace

bool isProbeableAddress(std::string_view address) {
    if (address.find(':') != std::string_view::npos) return isProbeableIpv6(address);
    return isDottedIpv4(address);
}

SilentAddress silentAddressKind(std::string_view address) {
    // Text that is not probeable returns None early, so the parseIpv6 result dereferenced below
    // always holds a value.
    if (!isProbeableAddress(address)) return SilentAddress::None;
    if (address.find(':') == std::string_view::npos) return silentIpv4Kind(ipv4Bytes(address));
    return silentIpv6Kind(*parseIpv6(address));
}

std::optional<Reason> silentAddressWarning(std::string_view address) {
    const SilentAddress kind = silentAddressKind(address);
    if (kind == SilentAddress::None) return std::nullopt;
    Reason warning = Reason::of(ReasonKind::AddressNeverAnswers);
    warning.other = std::string(address);
    // number carries the enum's value, e.g. 5 for Multicast.
    warning.number = static_cast<long long>(kind);
    return warning;
}

}  // namespace quorbel
