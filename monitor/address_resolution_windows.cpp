/*
 * Turns host text into an IpAddress on Windows. A literal is parsed directly, and other text goes
 * through getaddrinfo inside a WinSock session that lasts for that one call.
 */
#include "monitor/address_resolution.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>

namespace quorbel {
namespace {

// WinSock for the lifetime of one resolution; the system counts the starts.
class WinSockSession {
public:
    // Requests WinSock version 2.2. A failed start is only recorded, and the caller checks
    // started().
    WinSockSession() {
        WSADATA data{};
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    // WSACleanup is called only after a successful start, keeping starts and cleanups paired.
    ~WinSockSession() {
        if (started_) ::WSACleanup();
    }
    WinSockSession(const WinSockSession&) = delete;
    WinSockSession& operator=(const WinSockSession&) = delete;

    bool started() const { return started_; }

private:
    bool started_ = false;
};

std::optional<IpAddress> parseLiteral(const std::string& hostText) {
    in_addr ipv4{};
    // s_addr keeps the bytes in network order as inet_pton wrote them.
    if (::inet_pton(AF_INET, hostText.c_str(), &ipv4) == 1) return IpAddress::ipv4(ipv4.s_addr);
    in6_addr ipv6{};
    if (::inet_pton(AF_INET6, hostText.c_str(), &ipv6) == 1) {
        return IpAddress::ipv6(std::span<const std::uint8_t, 16>(ipv6.s6_addr, 16));
    }
    return std::nullopt;
}

// The length is checked before copying, and memcpy copies into a properly typed structure. A
// family other than IPv4 or IPv6 gives the default IpAddress, which the caller skips.
IpAddress addressOf(const addrinfo& entry) {
    if (entry.ai_family == AF_INET && entry.ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, entry.ai_addr, sizeof ipv4);
        return IpAddress::ipv4(ipv4.sin_addr.s_addr);
    }
    if (entry.ai_family == AF_INET6 && entry.ai_addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, entry.ai_addr, sizeof ipv6);
        return IpAddress::ipv6(std::span<const std::uint8_t, 16>(ipv6.sin6_addr.s6_addr, 16));
    }
    return IpAddress{};
}

}  // namespace

std::optional<IpAddress> resolveAddress(const std::string& hostText) {
    // Text with a NUL inside would resolve only its first part.
    if (hostText.empty() || hostText.find('\0') != std::string::npos) return std::nullopt;
    // Literals, the text of every listed host, need no resolver.
    if (const std::optional<IpAddress> literal = parseLiteral(hostText)) return literal;
    // Declared before the results, so freeaddrinfo runs before WSACleanup when the function
    // returns.
    const WinSockSession winSock;
    if (!winSock.started()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing each address once for every type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(hostText.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);
    // The first usable entry, in the resolver's order, is returned.
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        const IpAddress address = addressOf(*entry);
        if (address != IpAddress{}) return address;
    }
    return std::nullopt;
}

}  // namespace quorbel
