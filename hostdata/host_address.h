#pragma once

#include <string_view>

namespace quorbel {

// Whether a row's address is one the program probes: an IPv4 address in
// dotted form, four decimal parts from 0 to 255 without leading zeros (the
// only form the add-host window enters). Anything else (a name, a cut
// address, an empty cell, a part with a leading zero that some resolvers
// read as octal) is never resolved, probed or counted, so a damaged or
// hand-edited row cannot miss its way to a shutdown.
bool isProbeableAddress(std::string_view address);

}  // namespace quorbel
