#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorbel::presenter {

// Why the add-host window refuses `typed` (already trimmed) as an IPv6
// address, in the words of the warning; none when it is added as typed.
// Whether it is probed is isProbeableAddress's call alone; the rest only
// picks the words.
std::optional<std::string> ipv6Refusal(std::string_view typed);

}  // namespace quorbel::presenter
