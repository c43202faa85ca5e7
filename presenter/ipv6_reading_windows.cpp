/*
 * The Winsock counterpart of readIpv6 widens the text with toWide for InetPtonW. It then copies
 * the sixteen resulting bytes out in network order.
 */
#include "presenter/ipv6_reading.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "common/wide_text.h"

namespace quorbel::presenter {

std::optional<Ipv6Bytes> readIpv6(std::string_view text) {
    const std::wstring wide = toWide(text);
    IN6_ADDR address{};
    if (::InetPtonW(AF_INET6, wide.c_str(), &address) != 1) return std::nullopt;
    Ipv6Bytes bytes{};
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

}  // namespace quorbel::presenter
