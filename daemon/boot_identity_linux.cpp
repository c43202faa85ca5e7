/*
 * Reads this boot's id from /proc and trims trailing newlines and spaces. A file that cannot be
 * read, or that holds nothing else, gives no id.
 */
#include "daemon/boot_identity.h"

#include "hostdata/atomic_file.h"

namespace quorbel {

std::optional<std::string> thisBootId() {
    FileRead read = readWholeFile("/proc/sys/kernel/random/boot_id");
    if (read.state != FileState::Read) return std::nullopt;
    while (!read.bytes.empty() && (read.bytes.back() == '\n' || read.bytes.back() == ' ')) read.bytes.pop_back();
    if (read.bytes.empty()) return std::nullopt;
    return read.bytes;
}

}  // namespace quorbel
