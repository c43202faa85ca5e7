#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/status.h"

namespace quorbel {

enum class FileState { Read, Missing, Unreadable };

struct FileRead {
    FileState state = FileState::Missing;
    std::string bytes;
    std::string error;  // why an unreadable file could not be read
};

// The whole file's bytes. Only a regular file is read: a directory, device
// or FIFO is Unreadable, and opening one never waits.
FileRead readWholeFile(const std::filesystem::path& path);

// Replaces the file's contents so that a crash or power loss at any moment
// leaves either the old file or the new one: the bytes go to a temporary file
// in the same directory, which is flushed to disk and renamed over the
// target, and the directory is flushed too. The directory is created when
// missing. An existing file's permission bits (and, run as root, its owner)
// are kept; a new file is 0644 whatever the umask. Only a regular file is
// replaced; a symbolic link only when it names a regular file of the user
// the program runs as, and then that file is replaced. A failure names the
// file and the reason.
Status replaceFileAtomically(const std::filesystem::path& path, std::string_view contents);

// Creates a new file (0644) with the contents, flushed to disk; fails,
// touching nothing, when the name is taken.
Status createFileDurably(const std::filesystem::path& path, std::string_view contents);

}  // namespace quorbel
