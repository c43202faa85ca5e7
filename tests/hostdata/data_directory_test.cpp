/*
 * Tests how dataDirectory picks where data files live: the program directory, or an application
 * folder inside the user's configuration directory. Each test points the user directory variable
 * at a temporary directory, then calls dataDirectory with a writability predicate or with the
 * one-argument default check. The fixture records the user directory variable and HOME when it is
 * built, before the test body runs, and TearDown puts them back, so a test can change them freely.
 * Two temporary directories give each test a fresh program directory and configuration directory.
 */
#include "hostdata/data_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorbel {
namespace {

using testing::TemporaryDirectory;
using testing::writeFileBytes;

// Where the user's own data directory comes from, and its name there.
#ifdef _WIN32
constexpr const char* kUserDirectoryVariable = "APPDATA";
constexpr const char* kApplicationDirectoryName = "Quorbel";

void setVariable(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
// An empty value removes the variable on Windows.
void unsetVariable(const char* name) { ::_putenv_s(name, ""); }
#else
constexpr const char* kUserDirectoryVariable = "XDG_CONFIG_HOME";
constexpr const char* kApplicationDirectoryName = "quorbel";

// The final argument 1 makes setenv replace a value the variable already has.
void setVariable(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void unsetVariable(const char* name) { ::unsetenv(name); }
#endif

// Sets environment variables for one test and puts them back afterwards.
class DataDirectoryTest : public ::testing::Test {
protected:
    // Restores from the values captured by the member initializers, so later tests see the
    // original environment.
    void TearDown() override {
        restore(kUserDirectoryVariable, savedConfigurationHome_);
        restore("HOME", savedHome_);
    }

    // Returns nullopt for an unset variable, so restore can tell unset from empty; on other
    // platforms an empty XDG_CONFIG_HOME counts as unusable.
    static std::optional<std::string> saved(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setVariable(name, *value);
        } else {
            unsetVariable(name);
        }
    }

    // Passed as dataDirectory's second argument in place of the real writability check, so a test
    // can choose the outcome without changing permissions.
    static bool neverWritable(const std::filesystem::path&) { return false; }
    static bool alwaysWritable(const std::filesystem::path&) { return true; }

    // Makes the expected user directory the temporary configuration directory plus the application
    // folder name.
    void useConfigurationDirectory() { setVariable(kUserDirectoryVariable, configuration_.path().string()); }
    std::filesystem::path userDataDirectory() const { return configuration_.path() / kApplicationDirectoryName; }

    std::optional<std::string> savedConfigurationHome_ = saved(kUserDirectoryVariable);
    std::optional<std::string> savedHome_ = saved("HOME");
    TemporaryDirectory program_;
    TemporaryDirectory configuration_;
};

// A fresh directory in each round holds only one data file, so each file alone must make the
// program directory win, even when it is not writable.
TEST_F(DataDirectoryTest, AProgramDirectoryHoldingADataFileIsUsed) {
    useConfigurationDirectory();
    for (const char* name : {kSettingsFileName, kHostListFileName}) {
        TemporaryDirectory program;
        writeFileBytes(program / name, "");
        EXPECT_EQ(dataDirectory(program.path(), neverWritable), program.path()) << name;
    }
}

TEST_F(DataDirectoryTest, AWritableProgramDirectoryIsUsed) {
    useConfigurationDirectory();
    EXPECT_EQ(dataDirectory(program_.path(), alwaysWritable), program_.path());
}

#ifdef _WIN32
std::filesystem::path windowsDirectory() {
    wchar_t text[MAX_PATH] = {};
    const UINT length = ::GetWindowsDirectoryW(text, MAX_PATH);
    // Builds the string from the returned length, so the zero padding in the buffer is left out.
    return std::filesystem::path(std::wstring(text, length));
}

std::filesystem::path systemDirectory() {
    wchar_t text[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(text, MAX_PATH);
    return std::filesystem::path(std::wstring(text, length));
}
#endif

// Installed from the package, the program lives in /usr/bin, which root can
// write; installed on Windows, in Program Files, which an administrator can
// write: its files must not land among the system's programs.
TEST_F(DataDirectoryTest, AWritableSystemProgramDirectoryIsNotUsed) {
    useConfigurationDirectory();
#ifdef _WIN32
    const char* programFiles = std::getenv("ProgramFiles");
    ASSERT_NE(programFiles, nullptr);
    // The last entry ends in a separator, so a trailing separator must not keep a system directory
    // from being recognised.
    const std::vector<std::filesystem::path> systemDirectories = {
        windowsDirectory(), systemDirectory(), std::filesystem::path(programFiles) / "Quorbel",
        std::filesystem::path(programFiles) / "Vendor" / "Quorbel" / ""};
#else
    // "/usr/bin/" repeats "/usr/bin" with a trailing separator for the same reason.
    const std::vector<std::filesystem::path> systemDirectories = {"/usr/bin", "/usr/bin/", "/usr/local/bin", "/bin",
                                                                  "/usr/sbin"};
#endif
    for (const std::filesystem::path& directory : systemDirectories)
        EXPECT_EQ(dataDirectory(directory, alwaysWritable), userDataDirectory()) << directory;
}

TEST_F(DataDirectoryTest, OtherwiseTheUsersConfigurationDirectory) {
    useConfigurationDirectory();
    EXPECT_EQ(dataDirectory(program_.path(), neverWritable), userDataDirectory());
    // The real check: a program directory that does not exist is not writable.
    EXPECT_EQ(dataDirectory(program_.path() / "missing"), userDataDirectory());
    // Choosing the user directory does not create it.
    EXPECT_FALSE(std::filesystem::exists(userDataDirectory()));  // created by the first save
    // The real check on one that is.
    EXPECT_EQ(dataDirectory(program_.path()), program_.path());
    // The check on an existing directory must leave it empty afterwards.
    EXPECT_TRUE(std::filesystem::is_empty(program_.path())) << "the check left a file behind";
#ifdef _WIN32
    // A relative APPDATA is ignored for the profile's own folder.
    setVariable(kUserDirectoryVariable, "relative\\path");
    const std::filesystem::path fromProfile = dataDirectory(program_.path(), neverWritable);
    EXPECT_TRUE(fromProfile.is_absolute()) << fromProfile;
    EXPECT_EQ(fromProfile.filename(), kApplicationDirectoryName);
#else
    // A fixed HOME makes the fallback path predictable.
    setVariable("HOME", "/home/operator");
    // An empty and a relative XDG_CONFIG_HOME both fall back to HOME/.config.
    for (const char* unusable : {"", "relative/path"}) {
        setVariable("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(dataDirectory(program_.path(), neverWritable), "/home/operator/.config/quorbel") << unusable;
    }
    unsetVariable("XDG_CONFIG_HOME");
    EXPECT_EQ(dataDirectory(program_.path(), neverWritable), "/home/operator/.config/quorbel");
    unsetVariable("HOME");
    // With HOME unset the test only checks that the result is absolute and ends in the application
    // folder.
    const std::filesystem::path fromPasswordDatabase = dataDirectory(program_.path(), neverWritable);
    EXPECT_TRUE(fromPasswordDatabase.is_absolute());
    EXPECT_EQ(fromPasswordDatabase.filename(), "quorbel");
#endif
}

TEST_F(DataDirectoryTest, ProgramDirectoryIsTheExecutablesDirectory) {
#ifdef _WIN32
    EXPECT_TRUE(std::filesystem::is_regular_file(programDirectory() / "data_directory_test.exe")) << programDirectory();
#else
    // On Linux, compares with the canonical parent of /proc/self/exe, so symbolic links do not
    // affect the comparison.
    EXPECT_EQ(programDirectory(), std::filesystem::canonical("/proc/self/exe").parent_path());
#endif
}

}  // namespace
}  // namespace quorbel
