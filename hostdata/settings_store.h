#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "hostdata/settings.h"

namespace quorbel {

// One read of the settings file, and what it found.
struct SettingsRead {
    enum class State {
        Read,        // read whole; `settings` are the file's
        Missing,     // no such file; `settings` are the defaults
        Unreadable,  // there, but not a regular file or not readable; `reason` says why
    };
    State state = State::Missing;
    Settings settings;
    bool holdsSettings = false;  // Read: the file sets one key at least
    // Read: the keys the file sets; a key it does not set reads as its default.
    std::vector<std::string_view> keysSet;
    Reason reason{};  // Unreadable: why
};

// What tells one version of the file from another without reading it: a
// save replaces the file, which gives it a new identity (inode, or file
// index on Windows) even within one tick of the modification time.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;    // the file system (volume serial on Windows)
    std::uint64_t identity = 0;  // inode, or file index
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // in the system's own unit
    std::int64_t changed = 0;   // status change (Linux: mode, owner); 0 on Windows
    std::uint32_t mode = 0;     // type and permission bits, or attributes
    std::uint32_t owner = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The most of "config.ini" read: a thousand times what the settings take,
// and still read in a moment. A larger file is refused, as one that cannot
// be read.
inline constexpr std::uint64_t kSettingsFileLimit = std::uint64_t{1} << 20;

// The stamp of what `path` names now (links followed); a default stamp when
// nothing is there or it cannot be looked at.
FileStamp stampOf(const std::filesystem::path& path);

// The settings in section "config" of an INI file ("config.ini"). Nothing is
// cached: each load() reads the file, so a saved change is used by the next
// decision. A file is written back in the encoding, byte order mark and line
// ends it was read with, in one atomic replacement. Safe to use from several
// threads at once.
class SettingsStore {
public:
    // Asked before each save() and write(): a failure refuses the edit and
    // says why, nothing written. Editors of a file a monitor runs on give
    // one, so that they never write over settings the monitor keeps in
    // force while the file does not hold them.
    using EditGuard = std::function<Status()>;

    explicit SettingsStore(std::filesystem::path iniPath, EditGuard guard = {});

    // One read of the file, parsed once; the defaults when it is missing or
    // cannot be read.
    Settings load() const;
    // The same read, saying what it found.
    SettingsRead read() const;
    // Every key at once, in one replacement of the file: a reader sees the
    // old settings or the new ones, never a mix. Nothing is written when any
    // value is refused (too long, not UTF-8, a line break).
    Status save(const Settings& settings);

    // One key, as the private-profile functions read and write it; a value
    // read is cut at settings::kValueLimit. Decisions use load().
    std::string read(std::string_view key, std::string_view defaultText) const;
    Status write(std::string_view key, std::string_view text);

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    EditGuard guard_;
};

}  // namespace quorbel
