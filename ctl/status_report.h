#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "service_state/service_state.h"

namespace quorbel {

// What the run directory says about the service.
struct ServiceStateRead {
    enum class Kind {
        Running,     // a state file whose service still runs
        NoService,   // no state file, or its process is gone
        Unreadable,  // a state file that cannot be read or understood
    };
    Kind kind = Kind::NoService;
    std::string text;  // the file's contents (Running)
    PublishedState state;
    std::string message;  // why, for NoService and Unreadable
};

ServiceStateRead readServiceState(const std::filesystem::path& stateDirectory);

// The status as a table of hosts and the lines of the trigger, the next
// round and a shutdown under way; times in local time relative to `now`.
std::string formatStatus(const PublishedState& state, std::chrono::system_clock::time_point now);

}  // namespace quorbel
