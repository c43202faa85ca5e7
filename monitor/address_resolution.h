#pragma once

#include <optional>
#include <string>

#include "monitor/icmp_packet.h"

namespace quorbel {

// The address `hostText` names: an IPv4 or IPv6 literal as it is, else the
// first address a resolver gives for it.
std::optional<IpAddress> resolveAddress(const std::string& hostText);

}  // namespace quorbel
