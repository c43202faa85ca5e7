/*
 * Reads quorbeld's pid from a lock file's holder line.
 */
#include "service_client/service_process.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace quorbel {

// "quorbeld (pid 123, since ...)", as the lock file names its holder.
std::optional<long> quorbeldNamedBy(const std::string& holderLine) {
    const std::string prefix = std::string(kServiceProgramName) + " (pid ";
    if (!holderLine.starts_with(prefix)) return std::nullopt;
    // strtol stops at the first non-digit, so "quorbeld (pid 123, since ...)" gives 123; text with
    // no digits gives 0, which the next check refuses.
    const long pid = std::strtol(holderLine.c_str() + prefix.size(), nullptr, 10);
    if (pid <= 0) return std::nullopt;
    return pid;
}

std::optional<long> quorbeldNamedByLock(const std::filesystem::path& directory) {
    return quorbeldNamedBy(lockHolderLine(directory));
}

}  // namespace quorbel
