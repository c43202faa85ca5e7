#include "service_client/service_process.h"

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <string>

namespace quorbel {

// "quorbeld (pid 123, since ...)", as the lock file names its holder.
std::optional<long> quorbeldNamedBy(const std::string& holderLine) {
    const std::string prefix = std::string(kServiceProgramName) + " (pid ";
    if (!holderLine.starts_with(prefix)) return std::nullopt;
    const long pid = std::strtol(holderLine.c_str() + prefix.size(), nullptr, 10);
    if (pid <= 0) return std::nullopt;
    return pid;
}

std::optional<long> quorbeldNamedByLock(const std::filesystem::path& directory) {
    return quorbeldNamedBy(lockHolderLine(directory));
}

// Each line: "<n>: [-> ]FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> <start> <end>",
// "->" marking one that waits for the lock above it. Only the inode is
// compared: the device the table names is the file system's, which is not
// always the one stat() gives (btrfs subvolumes, overlays).
std::vector<long> exclusiveFlockHolders(std::string_view table, unsigned long long inode) {
    std::vector<long> holders;
    std::istringstream lines{std::string(table)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, type, mode, access, where;
        long pid = 0;
        if (!(fields >> number >> type) || type == "->") continue;
        if (!(fields >> mode >> access >> pid >> where)) continue;
        if (type != "FLOCK" || access != "WRITE" || pid <= 0) continue;
        const std::size_t lastColon = where.rfind(':');
        if (lastColon == std::string::npos) continue;
        unsigned long long found = 0;
        const char* end = where.data() + where.size();
        const auto [parsedTo, error] = std::from_chars(where.data() + lastColon + 1, end, found);
        if (error == std::errc() && parsedTo == end && found == inode) holders.push_back(pid);
    }
    return holders;
}

}  // namespace quorbel
