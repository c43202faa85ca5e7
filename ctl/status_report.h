#pragma once

#include <chrono>
#include <string>

#include "service_state/service_state.h"

namespace quorbel {

// `text` as a terminal may show it: every control character (C0, DEL and
// C1) and every byte that is no part of UTF-8 written as an escape (\t, \n,
// \r, \xHH, \u0080 to \u009f), since names come from files that others
// may have written and an escape sequence in one could rewrite the screen.
// Everything else, a backslash included, is kept as it is.
std::string printableText(const std::string& text);

// The status as a table of hosts and the lines of the trigger, the next
// round and a shutdown under way; times in local time relative to `now`.
// Every text from the state is shown printable (printableText).
std::string formatStatus(const PublishedState& state, std::chrono::system_clock::time_point now);

}  // namespace quorbel
