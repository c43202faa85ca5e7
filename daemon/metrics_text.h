#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service_state/service_state.h"

namespace quorbel {

// What the metrics carry beside the state published for quorbelctl.
struct MetricsContext {
    std::string version;
    std::string method;  // "shutdownType" as read
    // When the last timed round started, in seconds since the epoch; nothing
    // before the first. A tick of the schedule that started no round (the
    // trigger fired, a shutdown is under way) leaves it as it was.
    std::optional<std::int64_t> lastRound;
};

// The state in the Prometheus text exposition format, for a textfile
// collector: every family with its HELP and TYPE once, label values
// escaped and made valid UTF-8. A series whose value is unknown (a host not
// probed yet, a trigger that cannot fire) is left out rather than guessed.
std::string metricsText(const PublishedState& state, const MetricsContext& context);

}  // namespace quorbel
