#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/status.h"

namespace quorbel {

// Setting keys of section "config" and their defaults.
namespace settings {
inline constexpr std::string_view kSection = "config";
inline constexpr std::string_view kShutdownBy = "shutdownBy";
inline constexpr std::string_view kCount = "count";
inline constexpr std::string_view kShutdownType = "shutdownType";
inline constexpr std::string_view kRun = "run";
inline constexpr std::string_view kPath = "path";

inline constexpr std::string_view kShutdownByDefault = "any";
inline constexpr std::string_view kCountDefault = "1";
inline constexpr std::string_view kShutdownTypeDefault = "1";
inline constexpr std::string_view kRunDefault = "off";
inline constexpr std::string_view kPathDefault = "";
}  // namespace settings

// The settings in section "config" of an INI file ("config.ini"). Every read
// goes to the file: nothing is cached, so a saved change is used at the next
// miss. A file is written back in the encoding, byte order mark and line
// ends it was read with. Safe to use from several threads at once.
class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path iniPath);

    std::string read(std::string_view key, std::string_view defaultText) const;
    Status write(std::string_view key, std::string_view text);

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

namespace settings {
// The longest value SettingsStore::read() returns whole.
inline constexpr std::size_t kValueLimit = 10239;
}  // namespace settings

// As SettingsStore::read(), but never cut at settings::kValueLimit, so that
// a value too long can be refused rather than used in part.
std::string readUncut(const SettingsStore& store, std::string_view key, std::string_view defaultText);

}  // namespace quorbel
