#include "hostdata/host_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <string>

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

// The longest IPv6 text inet_pton reads: eight groups, or six and an IPv4 tail.
constexpr std::size_t kLongestIpv6Text = 45;

bool isProbeableIpv6(std::string_view address) {
    if (address.size() > kLongestIpv6Text || address.find('\0') != std::string_view::npos) return false;
    const std::string text(address);
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, text.c_str(), &parsed) != 1) return false;
    return !IN6_IS_ADDR_LINKLOCAL(&parsed) && !IN6_IS_ADDR_V4MAPPED(&parsed);
}

}  // namespace

bool isProbeableAddress(std::string_view address) {
    if (address.find(':') != std::string_view::npos) return isProbeableIpv6(address);
    return isDottedIpv4(address);
}

}  // namespace quorbel
