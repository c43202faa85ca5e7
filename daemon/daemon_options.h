#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service_state/service_state.h"
#include "shutdown/dry_run_shutdown_backend.h"

namespace quorbel {

// What the service runs on.
struct DaemonOptions {
    std::filesystem::path settingsPath = kDefaultSettingsPath;
    std::filesystem::path hostListPath = kDefaultHostListPath;
    std::filesystem::path stateDirectory = kDefaultStateDirectory;  // where quorbelctl reads the state
    ShutdownCalls shutdownCalls = ShutdownCalls::Made;
    // Where the metrics go whatever "metricsFile" says; none: as it says.
    std::optional<std::filesystem::path> metricsFile;
};

// The command line, read: run, or answer at once.
struct DaemonCommand {
    enum class Kind { Run, ShowHelp, ShowVersion, Invalid };
    Kind kind = Kind::Run;
    DaemonOptions options;
    std::string error;  // Invalid: what was wrong, for the operator
};

// `arguments` without the program's name.
DaemonCommand parseDaemonCommand(const std::vector<std::string>& arguments);

// What the usage text names that differs between systems: the files used
// when none is given, and how a running quorbeld is told to reload or stop.
struct UsageDefaults {
    std::string settingsPath = kDefaultSettingsPath;
    std::string hostListPath = kDefaultHostListPath;
    std::string stateDirectory = kDefaultStateDirectory;
    std::string controls = "SIGHUP reads both files again; SIGTERM or SIGINT stops monitoring.\n";
};
std::string daemonUsage(const UsageDefaults& defaults = {});

}  // namespace quorbel
