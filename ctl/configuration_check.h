#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hostdata/host_table.h"
#include "hostdata/settings.h"
#include "shutdown/file_trust.h"

namespace quorbel {

// The "countMode" text when it is one this program does not know (it then
// counts cumulatively); nothing when absent or known.
std::optional<std::string> unknownCountModeText(const Settings& settings);

// Problems of the settings that would make the service act otherwise than
// the operator expects when the trigger fires; `settingsPath` is where
// they were read, for the trust rule.
std::vector<std::string> settingsProblems(const Settings& settings, const std::filesystem::path& settingsPath,
                                          const FileTrust& trust);

// Rows that will not be probed, and a list that can never fire.
std::vector<std::string> hostProblems(const std::vector<IdentifiedRow>& rows);

// Everything found in both files, as "check" reports it.
std::vector<std::string> checkFiles(const std::filesystem::path& settingsPath,
                                    const std::filesystem::path& hostListPath);

}  // namespace quorbel
