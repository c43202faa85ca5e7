#pragma once

#include <optional>
#include <string_view>

#include "common/reason.h"

namespace quorbel {

// Whether a row's address is one the program probes:
// - an IPv4 address in dotted form, four decimal parts from 0 to 255 without
//   leading zeros (the form the add-host window enters);
// - an IPv6 address as inet_pton reads it (e.g. 2001:db8::1), except a
//   link-local one (fe80::/10), which needs a zone this program does not
//   take ("fe80::1%eth0" is refused with the rest), and an IPv4-mapped one
//   (::ffff:192.0.2.1), whose host is listed by its IPv4 address instead.
// Anything else (a name, a cut address, an empty cell, a part with a leading
// zero that some resolvers read as octal) is never resolved, probed or
// counted, so a damaged or hand-edited row cannot miss its way to a shutdown.
bool isProbeableAddress(std::string_view address);

// Why an echo to a probeable address can never be answered, so a host
// listed with it misses every round: an address kept for examples in
// documentation, or one no single host holds. Listing such a host is
// allowed (a test bench may want one), but the operator is warned.
// The numbers are those a Reason of kind AddressNeverAnswers carries.
enum class SilentAddress {
    None = 0,           // may answer (or is not probeable at all)
    Documentation = 1,  // 192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24, 2001:db8::/32, 3fff::/20
    ThisNetwork = 2,    // 0.0.0.0/8
    Reserved = 3,       // 240.0.0.0/4 but the broadcast address
    Broadcast = 4,      // 255.255.255.255
    Multicast = 5,      // 224.0.0.0/4, ff00::/8
    Unspecified = 6,    // ::
};
SilentAddress silentAddressKind(std::string_view address);

// The warning for an address of silentAddressKind(), as a Reason of kind
// AddressNeverAnswers; nothing for one that may answer.
std::optional<Reason> silentAddressWarning(std::string_view address);

}  // namespace quorbel
