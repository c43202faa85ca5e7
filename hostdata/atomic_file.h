#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace quorbel {

enum class FileState { Read, Missing, Unreadable };

// Who may do what with a file, where the system says so by owner and mode
// bits (not on Windows, whose files inherit their folder's rights).
struct FileAccess {
    unsigned mode = 0;  // the permission bits
    unsigned owner = 0;
    unsigned group = 0;
};

struct FileRead {
    FileState state = FileState::Missing;
    std::string bytes;
    Reason reason;                       // why an unreadable file could not be read
    std::optional<FileAccess> access{};  // of a file read, where the system has them
};

// The most readWholeFile() reads unless told otherwise. Each file this
// program reads has a limit of its own, generous for real use: a file
// larger than that is refused (Unreadable, ReasonKind::FileTooLarge) rather
// than read, which for a file of gigabytes would take the memory and the
// time of the monitor that reads it.
inline constexpr std::uint64_t kDefaultReadLimit = std::uint64_t{16} << 20;

// The whole file's bytes. Only a regular file is read: a directory, device
// or FIFO is Unreadable, and opening one never waits. A file larger than
// `limit` bytes is Unreadable, told by its size before anything is read,
// and no more than `limit` bytes and one are ever read of one that grows
// meanwhile.
FileRead readWholeFile(const std::filesystem::path& path, std::uint64_t limit = kDefaultReadLimit);

// Replaces the file's contents so that a crash or power loss at any moment
// leaves either the old file or the new one: the bytes go to a temporary file
// in the same directory, which is flushed to disk and renamed over the
// target, and the directory is flushed too. The directory is created when
// missing. An existing file's permission bits (and, run as root, its owner)
// are kept; a new file is 0644 whatever the umask. Only a regular file is
// replaced; a symbolic link only when it names a regular file of the user
// the program runs as and, run as root, lies inside the folder of the link
// (root owns every system file: a link must not turn one of them into a host
// list), and then that file is replaced. A link in a folder others can write
// (/tmp, sticky or not; on Linux) is never written through, be it the file's
// own name or a folder on its way: anyone may have planted it. A failure
// names the file and the reason.
Status replaceFileAtomically(const std::filesystem::path& path, std::string_view contents);

// Whether replaceFileAtomically would write `path` (or the file it links
// to): the same refusals, checked before anything is written, so that a
// caller can find out before it does anything else for the save.
Status checkReplaceable(const std::filesystem::path& path);

// Creates a new file with the contents, flushed to disk; fails, touching
// nothing, when the name is taken (a link included). Its mode is 0644, or
// the permission bits of `like` (and, run as root, its owner): a copy of a
// file is never open to more users than the original.
Status createFileDurably(const std::filesystem::path& path, std::string_view contents,
                         const std::optional<FileAccess>& like = std::nullopt);

// Creates the directory and any missing parent, each with mode 0755
// whatever the umask: readable by all (the service's state is read by
// users), writable by the owner only. A failure names the directory and the
// reason.
Status createDirectories(const std::filesystem::path& directory);

}  // namespace quorbel
