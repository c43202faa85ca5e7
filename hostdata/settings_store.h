#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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
    std::string reason;
};

// What tells one version of the file from another without reading it: a
// save replaces the file, which changes its modification time.
struct FileStamp {
    std::filesystem::file_type type = std::filesystem::file_type::not_found;
    std::filesystem::perms permissions = std::filesystem::perms::none;
    std::filesystem::file_time_type modified{};
    std::uintmax_t size = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of what `path` names now (links followed).
FileStamp stampOf(const std::filesystem::path& path);

// The settings in section "config" of an INI file ("config.ini"). Nothing is
// cached: each load() reads the file, so a saved change is used by the next
// decision. A file is written back in the encoding, byte order mark and line
// ends it was read with, in one atomic replacement. Safe to use from several
// threads at once.
class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path iniPath);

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
};

}  // namespace quorbel
