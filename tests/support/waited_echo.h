#pragma once

#include <string>

#include "monitor/echo_probe.h"

namespace quorbel::testing {

// Starts one echo and waits for its end: the program only ever starts
// echoes and is told of their ends, a test of one echo wants its outcome.
EchoCompletion probeAndWait(EchoProber& prober, const std::string& hostText, int timeoutMs);

}  // namespace quorbel::testing
