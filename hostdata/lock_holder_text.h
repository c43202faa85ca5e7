#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

// What a lock file of the data directory says about its holder, the same on
// every system; only reading and writing the file is the system's.
namespace quorbel::lock_holder {

// "<program> (pid N, since YYYY-MM-DD hh:mm:ss)", for the process `processId`.
std::string describe(const std::string& programName, unsigned long processId);

// The first line of `bytes` with control characters as '?': anyone who can
// write the directory can write the file, and its text goes into messages.
std::string firstLine(std::string_view bytes);

// The name of the lock file, in the user's runtime folder, of the data
// directory whose absolute path is `directory`: the same for every spelling
// the caller resolved to that path, different for another directory.
std::string runtimeLockName(const std::string& directory);

// `reason` naming `holder` (empty: it does not say) in `text`, and, when the
// line is one describe() wrote, its pid in `number` and since when in `other`.
Reason namingHolder(Reason reason, std::string holder);

// The refusal when `holder` (empty: it does not say) monitors `directory`.
Status heldBy(const std::string& directory, std::string holder);

}  // namespace quorbel::lock_holder
