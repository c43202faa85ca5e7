/*
 * Picks the words for refusing typed IPv6 text. Acceptance rests on isProbeableAddress alone, and
 * the later checks only choose the most specific reason.
 */
#include "presenter/address_refusal.h"

#include "hostdata/host_address.h"
#include "presenter/ipv6_reading.h"
#include "presenter/texts.h"

namespace quorbel::presenter {

std::optional<std::string> ipv6Refusal(std::string_view typed) {
    const bool probeable = isProbeableAddress(typed);
    // A probeable address with a colon passes; one without is dotted IPv4 text.
    if (probeable && typed.find(':') != std::string_view::npos) return std::nullopt;
    if (probeable) return texts::ipv6AddressIsIpv4(typed);
    if (typed.find('%') != std::string_view::npos) return texts::ipv6AddressHasZone(typed);
    if (const std::optional<Ipv6Bytes> address = readIpv6(typed)) {
        if (isLinkLocal(*address)) return texts::ipv6AddressIsLinkLocal(typed);
        if (isIpv4Mapped(*address)) return texts::ipv6AddressIsIpv4Mapped(typed);
    }
    return texts::notAnIpv6Address(typed);
}

}  // namespace quorbel::presenter
