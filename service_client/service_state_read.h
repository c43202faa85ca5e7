#pragma once

#include <filesystem>
#include <string>

#include "common/reason.h"
#include "service_state/service_state.h"

namespace quorbel {

// Whether the quorbeld that wrote a state still runs. The authority is the
// lock it holds on the directory of its host list, looked at without taking
// it: a pid alone may belong to another process by now, even to one named
// quorbeld.
struct ServiceLiveness {
    enum class Kind {
        Live,     // the lock is held, and its holder line names the writer's pid
        Gone,     // the lock is free, or held by another program
        Unknown,  // the lock cannot be looked at
    };
    Kind kind = Kind::Gone;
    Reason reason{};  // why not Live
};
ServiceLiveness serviceLiveness(const PublishedState& state);

// What the run directory says about the service.
struct ServiceStateRead {
    enum class Kind {
        Running,     // a state file whose writer still holds its lock
        NoService,   // no state file, or one left by a quorbeld that is gone
        Unreadable,  // a state file that cannot be read or understood, or whose writer cannot be checked
    };
    Kind kind = Kind::NoService;
    std::string text;  // the file's contents (Running)
    PublishedState state;
    Reason reason{};    // why, for NoService and Unreadable
};

ServiceStateRead readServiceState(const std::filesystem::path& stateDirectory);

// The files the service runs on, as its state names them; for a state that
// names none (an older service), its default files.
struct ServiceFiles {
    std::filesystem::path settingsPath;
    std::filesystem::path hostListPath;
    friend bool operator==(const ServiceFiles&, const ServiceFiles&) = default;
};
ServiceFiles serviceFiles(const PublishedState& state);

}  // namespace quorbel
