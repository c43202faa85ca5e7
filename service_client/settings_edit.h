#pragma once

#include <filesystem>

#include "common/status.h"

namespace quorbel {

// Whether "config.ini" may be edited now, by quorbelctl or a settings
// window over a running quorbeld (a SettingsStore::EditGuard): refused while
// the monitor that runs on it keeps settings in force that the file does
// not hold (a settings problem stands: keys lost, the file emptied,
// unreadable, refused). An edit then would write what the editor read, the
// defaults for what the file lacks, over the values kept, and the monitor
// would obey them as any new value. A monitor whose settings cannot be seen
// (a lock held without a state to read) refuses an edit of a file without
// the keys that decide a shutdown, for the same reason. The service and its
// files are found as askMonitorToReload() finds them.
Status checkSettingsEditable(const std::filesystem::path& settingsPath, const std::filesystem::path& hostListPath,
                             const std::filesystem::path& stateDirectory);

// The same for the monitor this program runs: refused while `problem` (its
// settings problem, of kind Other with no text when none) stands.
Status checkSettingsEditable(const std::filesystem::path& settingsPath, const Reason& problem);

}  // namespace quorbel
