#include "hostdata/lock_table.h"

#include <charconv>
#include <sstream>

#include "hostdata/atomic_file.h"

namespace quorbel {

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

std::optional<std::string> lockTable() {
    const FileRead table = readWholeFile("/proc/locks");
    if (table.state != FileState::Read) return std::nullopt;
    return table.bytes;
}

std::optional<std::vector<long>> exclusiveFlockHoldersOf(unsigned long long inode) {
    const std::optional<std::string> table = lockTable();
    if (!table) return std::nullopt;
    return exclusiveFlockHolders(*table, inode);
}

}  // namespace quorbel
