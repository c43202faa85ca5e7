/*
 * Reads IPv6 text with POSIX inet_pton into sixteen network-order bytes. The text is copied first
 * so that it ends in a null character.
 */
#include "presenter/ipv6_reading.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace quorbel::presenter {

std::optional<Ipv6Bytes> readIpv6(std::string_view text) {
    const std::string terminated(text);
    in6_addr address{};
    if (::inet_pton(AF_INET6, terminated.c_str(), &address) != 1) return std::nullopt;
    Ipv6Bytes bytes{};
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

}  // namespace quorbel::presenter
