/*
 * Chooses the directory for the settings file and the host list, and finds the running
 * executable's directory. dataDirectory keeps the program directory when it already holds either
 * data file, or when it is writable and not a system command directory. Otherwise it uses the
 * user's configuration directory, and falls back to the program directory only when no home can be
 * found. The writability test is passed in so that it can be replaced.
 */
#include "hostdata/data_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quorbel {
namespace {

constexpr const char* kApplicationDirectoryName = "quorbel";

bool holdsDataFile(const std::filesystem::path& directory) {
    // The error code keeps exists from throwing; on an error exists returns false, so a directory
    // that cannot be examined counts as holding no data file.
    std::error_code error;
    return std::filesystem::exists(directory / kSettingsFileName, error) ||
           std::filesystem::exists(directory / kHostListFileName, error);
}

std::optional<std::filesystem::path> environmentPath(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so HOME="" falls through to the password database.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> homeFromPasswordDatabase() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 and leaves found null when the user has no entry, so both results are
    // checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

// $XDG_CONFIG_HOME/quorbel, or ~/.config/quorbel. A relative
// XDG_CONFIG_HOME is to be ignored.
std::optional<std::filesystem::path> userConfigurationDirectory() {
    if (const auto configuration = environmentPath("XDG_CONFIG_HOME"); configuration && configuration->is_absolute()) {
        return *configuration / kApplicationDirectoryName;
    }
    auto home = environmentPath("HOME");
    if (!home) home = homeFromPasswordDatabase();
    if (!home) return std::nullopt;
    return *home / ".config" / kApplicationDirectoryName;
}

// A directory of the system's commands, shared by every program there
// (the package installs the program in /usr/bin): writable for root, yet
// never the place for one program's data files.
bool isSystemCommandDirectory(const std::filesystem::path& directory) {
    static const char* const kCommandDirectories[] = {"/bin",           "/sbin",           "/usr/bin",  "/usr/sbin",
                                                      "/usr/local/bin", "/usr/local/sbin", "/usr/games"};
    // lexically_normal keeps a trailing slash ("/usr//bin/" becomes "/usr/bin/"), which is why
    // each name is also compared with a separator appended.
    const std::filesystem::path normal = directory.lexically_normal();
    for (const char* command : kCommandDirectories)
        if (normal == std::filesystem::path(command) || normal == std::filesystem::path(command) / "") return true;
    return false;
}

}  // namespace

bool isWritableDirectory(const std::filesystem::path& directory) { return ::access(directory.c_str(), W_OK) == 0; }

std::filesystem::path dataDirectory(const std::filesystem::path& programDirectory) {
    return dataDirectory(programDirectory, isWritableDirectory);
}

std::filesystem::path dataDirectory(const std::filesystem::path& programDirectory,
                                    const std::function<bool(const std::filesystem::path&)>& isWritable) {
    // An existing data file wins even in an unwritable or command directory; an empty program
    // directory goes straight to the configuration directory.
    if (!programDirectory.empty() && (holdsDataFile(programDirectory) ||
                                      (isWritable(programDirectory) && !isSystemCommandDirectory(programDirectory)))) {
        return programDirectory;
    }
    // Without any home the program directory is all there is; saving there
    // then fails with a message rather than going somewhere unexpected.
    return userConfigurationDirectory().value_or(programDirectory);
}

std::filesystem::path programDirectory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // With no /proc link, the empty result makes dataDirectory skip the program directory.
    if (error) return {};
    return executable.parent_path();
}

}  // namespace quorbel
