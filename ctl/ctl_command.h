#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/daemon_options.h"
#include "service_state/service_state.h"

namespace quorbel {

// The files quorbelctl works on: the service's, unless told otherwise.
struct CtlPaths {
    std::filesystem::path settingsPath = kDefaultSettingsPath;
    std::filesystem::path hostListPath = kDefaultHostListPath;
    std::filesystem::path stateDirectory = kDefaultStateDirectory;
};

enum class StatusFormat { Table, Json };

// The command line, read.
struct CtlCommand {
    enum class Kind {
        Status,
        HostsList,
        HostsAdd,
        HostsRemove,
        CountModeShow,
        CountModeSet,
        Check,
        Simulate,
        ShowHelp,
        ShowVersion,
        Invalid
    };
    Kind kind = Kind::Invalid;
    CtlPaths paths;
    StatusFormat format = StatusFormat::Table;
    std::string hostName;     // HostsAdd
    std::string hostAddress;  // HostsAdd
    std::string hostKey;      // HostsRemove: a name or an address
    std::string countMode;    // CountModeSet: "cumulative" or "consecutive"
    std::string error;        // Invalid: what was wrong, for the operator
};

// The exit statuses, as scripts test them.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the command failed, or check found problems
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoService = 3;

// `arguments` without the program's name.
CtlCommand parseCtlCommand(const std::vector<std::string>& arguments);
std::string ctlUsage();

}  // namespace quorbel
