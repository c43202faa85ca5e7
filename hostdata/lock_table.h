#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The system's table of file locks (Linux: /proc/locks), which names the
// process holding a lock, also on a file only its owner can open.
namespace quorbel {

// The processes that hold an exclusive flock on the file with inode number
// `inode`, as the system's table of locks (`table`, /proc/locks) lists
// them; those that wait for one are not holders. Anyone may read the table,
// also of a file only its owner can open.
std::vector<long> exclusiveFlockHolders(std::string_view table, unsigned long long inode);

// The system's table of locks; nothing when it cannot be read (on Windows,
// which has none).
std::optional<std::string> lockTable();

// The holders of an exclusive flock on the file with inode `inode`, from
// the system's table; nothing when the table cannot be read.
std::optional<std::vector<long>> exclusiveFlockHoldersOf(unsigned long long inode);

}  // namespace quorbel
