#pragma once

#include <filesystem>
#include <string>

#include "service_client/service_process.h"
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

ServiceStateRead readServiceState(const std::filesystem::path& stateDirectory,
                                  ServiceProcessCheck check = ServiceProcessCheck::Exists);

// The files the service runs on, as its state names them; for a state that
// names none (an older service), its default files.
struct ServiceFiles {
    std::filesystem::path settingsPath;
    std::filesystem::path hostListPath;
    friend bool operator==(const ServiceFiles&, const ServiceFiles&) = default;
};
ServiceFiles serviceFiles(const PublishedState& state);

}  // namespace quorbel
