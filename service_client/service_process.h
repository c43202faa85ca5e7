#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/lock_table.h"

namespace quorbel {

// The service's program name, as its lock's holder line gives it.
inline constexpr const char* kServiceProgramName = "quorbeld";

// Whether `pid` is a running program named quorbeld: checked before it is
// sent a signal, since SIGHUP ends a program that does not expect it. On
// Windows the name is that of its executable file, "quorbeld.exe".
bool isQuorbeldProcess(long pid);

// The first line of the lock file of `directory`: who holds, or last held,
// the lock; empty when it cannot be read.
std::string lockHolderLine(const std::filesystem::path& directory);

// The pid of quorbeld as a lock file's holder line names it, when the line
// is quorbeld's.
std::optional<long> quorbeldNamedBy(const std::string& holderLine);

// The pid of quorbeld as the lock file of `directory` names its holder,
// when the holder line is quorbeld's; whether the lock is held is for the
// caller to know.
std::optional<long> quorbeldNamedByLock(const std::filesystem::path& directory);

// The holders of an exclusive flock on the lock file of `directory`, as
// the system's table of locks names them (see lock_table.h), also when
// the file is its owner's alone to open; nothing when the file or the
// table cannot be looked at (always on Windows, which has no such table).
std::optional<std::vector<long>> lockFileHolders(const std::filesystem::path& directory);

// Linux: the user a process runs as; nothing when there is no such process.
std::optional<unsigned> processOwner(long pid);

}  // namespace quorbel
