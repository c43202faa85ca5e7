#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorbel {

// What makes a pid read from a file count as the running service.
enum class ServiceProcessCheck {
    Exists,         // some process has that pid
    NamedQuorbeld,  // and it is a program named quorbeld, not another that got the pid later
};

bool isServiceProcess(long pid, ServiceProcessCheck check);

// The first line of the lock file of `directory`: who holds, or last held,
// the lock; empty when it cannot be read.
std::string lockHolderLine(const std::filesystem::path& directory);

// The pid of quorbeld as the lock file of `directory` names its holder,
// when the holder line is quorbeld's; whether the lock is held is for the
// caller to know.
std::optional<long> quorbeldNamedByLock(const std::filesystem::path& directory);

}  // namespace quorbel
