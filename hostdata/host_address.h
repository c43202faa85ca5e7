#pragma once

#include <string_view>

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

}  // namespace quorbel
