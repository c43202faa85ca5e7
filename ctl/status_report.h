#pragma once

#include <chrono>
#include <string>

#include "service_state/service_state.h"

namespace quorbel {

// The status as a table of hosts and the lines of the trigger, the next
// round and a shutdown under way; times in local time relative to `now`.
std::string formatStatus(const PublishedState& state, std::chrono::system_clock::time_point now);

}  // namespace quorbel
