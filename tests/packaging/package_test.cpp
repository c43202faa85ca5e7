// The Debian packages cpack makes from this build: their fields and files,
// lintian's verdict, the unit checked offline in a root of the test's own,
// the maintainer scripts run against stand-ins for systemd's helpers, and
// the default settings read back. Nothing is installed on this machine and
// nothing asks its service manager.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostdata/ini_document.h"
#include "hostdata/settings.h"
#include "hostdata/settings_store.h"
#include "tests/support/network_namespace.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::readFileBytes;
using testing::runProgram;
using testing::TemporaryDirectory;
using testing::writeFileBytes;

constexpr const char* kUnitPath = "/lib/systemd/system/quorbel.service";
constexpr const char* kSettingsPath = "/etc/quorbel/config.ini";
// A build-defined list of pixel sizes; each size N expects an NxN hicolor icon directory.
constexpr int kIconSizes[] = {QUORBEL_ICON_SIZES};

bool found(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Strips every trailing newline, so one-line program output compares as a bare value.
std::string withoutTrailingNewline(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The shell's command -v exits with 0 only when the program can be found.
bool installed(const std::string& program) { return runProgram({"sh", "-c", "command -v " + program}).exitCode == 0; }

// Both packages, built once for every test: the .deb files, their files
// extracted into one root, and each one's control files.
struct BuiltPackages {
    // Owns the cpack output, the shared extraction root and the control directories, and deletes
    // them along with itself.
    TemporaryDirectory directory;
    fs::path service;
    fs::path desktop;
    // Empty when the build and every extraction succeeded. Any text in it makes each test fail in
    // SetUp.
    std::string failure;

    // Both packages are extracted into this one root, so it holds their files as if they were
    // installed together.
    fs::path root() const { return directory / "root"; }
    // The stem drops .deb; for example, quorbel_V_A.deb gets directory/control-quorbel_V_A.
    fs::path control(const fs::path& package) const { return directory / ("control-" + package.stem().string()); }

    BuiltPackages() {
        const fs::path output = directory / "cpack";
        const ProgramRun cpack =
            runProgram({QUORBEL_CPACK_COMMAND, "-G", "DEB", "--config", QUORBEL_CPACK_CONFIG, "-B", output.string()});
        // Returns early on failure, leaving service and desktop as empty paths.
        if (cpack.exitCode != 0) {
            failure = "cpack failed:\n" + cpack.output;
            return;
        }
        // Debian's file naming is name_version_architecture.deb, so the architecture comes from
        // this machine's dpkg.
        const std::string suffix = "_" + std::string(QUORBEL_PACKAGE_VERSION) + "_" + architecture() + ".deb";
        service = output / ("quorbel" + suffix);
        desktop = output / ("quorbel-desktop" + suffix);
        // Stops at the first missing package; if the service package is missing, the desktop
        // package is never extracted.
        for (const fs::path& package : {service, desktop}) {
            if (!fs::exists(package)) {
                failure = "cpack made no " + package.filename().string() + ":\n" + cpack.output;
                return;
            }
            // -x extracts the data files into the shared root, and -e extracts the maintainer
            // scripts and conffiles list into the package's control directory.
            extract({"dpkg-deb", "-x", package.string(), root().string()});
            extract({"dpkg-deb", "-e", package.string(), control(package).string()});
        }
    }

    static std::string architecture() {
        return withoutTrailingNewline(runProgram({"dpkg", "--print-architecture"}).output);
    }

    void extract(const std::vector<std::string>& command) {
        const ProgramRun run = runProgram(command);
        // Appends rather than returns, so every failed extraction is reported; only the first two
        // words of the command are named.
        if (run.exitCode != 0) failure += command[0] + " " + command[1] + " failed: " + run.output + "\n";
    }
};

class PackageTest : public ::testing::Test {
protected:
    // Built by the first test that runs; every later one takes the same.
    static BuiltPackages& built() {
        // A function-local static is built on the first call only and lives until the program
        // exits, so cpack runs once for the whole test program.
        static BuiltPackages packages;
        return packages;
    }

    void SetUp() override {
        packages_ = &built();
        // If the build failed, every test that uses the packages fails with the same message, and
        // the build is never retried.
        if (!packages_->failure.empty()) FAIL() << packages_->failure;
    }

    static std::string field(const fs::path& package, const std::string& name) {
        // dpkg-deb -f prints only the named control field's value.
        return withoutTrailingNewline(runProgram({"dpkg-deb", "-f", package.string(), name}).output);
    }

    // Every entry of the package, as "./path" (directories with a trailing
    // slash), with its permissions and owner as dpkg-deb lists them.
    static std::map<std::string, std::string> contents(const fs::path& package) {
        std::map<std::string, std::string> entries;
        std::istringstream listing(runProgram({"dpkg-deb", "-c", package.string()}).output);
        std::string permissions, owner, size, date, time, path;
        // Reads dpkg-deb -c's six whitespace-separated columns per line and stops at the first
        // line that fails to parse.
        while (listing >> permissions >> owner >> size >> date >> time >> path) {
            entries[path] = permissions + " " + owner;
            std::string rest;
            std::getline(listing, rest);  // " -> target" of a link
        }
        return entries;
    }

    // Points at the shared static and is set again in each SetUp.
    BuiltPackages* packages_ = nullptr;
};

TEST_F(PackageTest, FieldsNameEachPackageItsVersionAndItsPlace) {
    struct Case {
        // A pointer, so one table can name either package's path.
        const fs::path* package;
        const char* name;
        std::string value;
    };
    const std::string architecture = BuiltPackages::architecture();
    const Case cases[] = {
        {&packages_->service, "Package", "quorbel"},
        {&packages_->service, "Version", QUORBEL_PACKAGE_VERSION},
        {&packages_->service, "Architecture", architecture},
        {&packages_->service, "Section", "admin"},
        {&packages_->service, "Priority", "optional"},
        {&packages_->desktop, "Package", "quorbel-desktop"},
        {&packages_->desktop, "Version", QUORBEL_PACKAGE_VERSION},
        {&packages_->desktop, "Architecture", architecture},
        {&packages_->desktop, "Section", "admin"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(field(*test.package, test.name), test.value) << test.package->filename() << " " << test.name;
    EXPECT_FALSE(field(packages_->service, "Maintainer").empty());
    EXPECT_FALSE(field(packages_->service, "Description").empty());
}

TEST_F(PackageTest, TheServicePackageDependsOnTheLibrariesItLinksButNoQt) {
    const std::string depends = field(packages_->service, "Depends");
    EXPECT_TRUE(found(depends, "libc6")) << depends;
    EXPECT_TRUE(found(depends, "libsystemd0")) << depends;
    // A plain substring search, so any dependency containing these letters fails the check.
    EXPECT_FALSE(found(depends, "qt")) << depends;
    EXPECT_FALSE(found(depends, "Qt")) << depends;
}

TEST_F(PackageTest, TheDesktopPackageDependsOnTheServicePackageOfItsOwnVersionAndOnQt) {
    const std::string depends = field(packages_->desktop, "Depends");
    // The exact pin ties the desktop package to a service package of the same build's version.
    EXPECT_TRUE(found(depends, "quorbel (= " + std::string(QUORBEL_PACKAGE_VERSION) + ")")) << depends;
    EXPECT_TRUE(found(depends, "libqt6widgets6")) << depends;
    EXPECT_TRUE(found(depends, "qt6-translations-l10n")) << depends;
}

// Each package holds exactly these files, none elsewhere (not under
// /usr/local, not in the other package), with these permissions.
TEST_F(PackageTest, EachPackageHoldsItsFilesAndNoOthers) {
    // Permissions and owner exactly as dpkg-deb -c prints them.
    constexpr const char* kProgram = "-rwxr-xr-x root/root";
    constexpr const char* kData = "-rw-r--r-- root/root";
    const std::map<std::string, std::string> serviceFiles{
        {"./usr/sbin/quorbeld", kProgram},
        {"./usr/bin/quorbelctl", kProgram},
        {"." + std::string(kUnitPath), kData},
        {"." + std::string(kSettingsPath), kData},
        {"./usr/share/man/man8/quorbeld.8.gz", kData},
        {"./usr/share/man/man1/quorbelctl.1.gz", kData},
        {"./usr/share/bash-completion/completions/quorbelctl", kData},
        {"./usr/share/bash-completion/completions/quorbeld", kData},
        {"./usr/share/doc/quorbel/copyright", kData},
        {"./usr/share/doc/quorbel/changelog.Debian.gz", kData},
        {"./usr/share/doc/quorbel/examples/quorbel.rules.yml", kData},
        {"./usr/share/lintian/overrides/quorbel", kData},
    };
    std::map<std::string, std::string> desktopFiles{
        {"./usr/bin/quorbel", kProgram},
        {"./usr/share/applications/quorbel.desktop", kData},
        {"./usr/share/man/man1/quorbel.1.gz", kData},
        {"./usr/share/doc/quorbel-desktop/copyright", kData},
        {"./usr/share/doc/quorbel-desktop/changelog.Debian.gz", kData},
        {"./usr/share/lintian/overrides/quorbel-desktop", kData},
    };
    for (int size : kIconSizes) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        desktopFiles["./usr/share/icons/hicolor/" + name + "/apps/quorbel.png"] = kData;
    }
    for (const auto& [package, expected] :
         {std::pair{&packages_->service, serviceFiles}, std::pair{&packages_->desktop, desktopFiles}}) {
        std::map<std::string, std::string> files = contents(*package);
        // Directory entries end in '/' and are dropped. Map equality then catches both missing and
        // extra files, as well as any difference in permissions.
        std::erase_if(files, [](const auto& entry) { return entry.first.ends_with('/'); });
        EXPECT_EQ(files, expected) << package->filename();
    }
}

TEST_F(PackageTest, TheHostListDirectoryIsInTheServicePackage) {
    const std::map<std::string, std::string> entries = contents(packages_->service);
    // contents() keeps a directory's trailing slash, so the key needs one too.
    const auto directory = entries.find("./var/lib/quorbel/");
    ASSERT_NE(directory, entries.end());
    EXPECT_EQ(directory->second, "drwxr-xr-x root/root");
}

TEST_F(PackageTest, TheSettingsAreTheServicePackagesOnlyConffile) {
    // conffiles lists one absolute path per line, so this means exactly one entry followed by its
    // newline.
    EXPECT_EQ(readFileBytes(packages_->control(packages_->service) / "conffiles"), std::string(kSettingsPath) + "\n");
    EXPECT_FALSE(fs::exists(packages_->control(packages_->desktop) / "conffiles"));
}

TEST_F(PackageTest, LintianFindsNoError) {
    if (!installed("lintian")) GTEST_SKIP() << "needs lintian (package lintian; scripts/setup.sh installs it)";
    // --allow-root: CI runs as root, and lintian refuses to otherwise.
    const ProgramRun run = runProgram({"lintian", "--allow-root", "--fail-on", "error", "--no-tag-display-limit",
                                       packages_->service.string(), packages_->desktop.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Besides the exit status, looks for an error tag line, either at the very start of the output
    // or after a newline.
    EXPECT_FALSE(found(run.output, "\nE: ") || run.output.starts_with("E: ")) << run.output;
}

TEST_F(PackageTest, TheUnitRunsTheServiceWhereThePackagePutsItAndSystemdAnalyzeAcceptsIt) {
    const fs::path root = packages_->root();
    // relative_path drops the leading '/', so the unit is read from the extracted root and not
    // from this machine.
    const std::string unit = readFileBytes(root / fs::path(kUnitPath).relative_path());
    const std::string execStart = findIniValue(unit, "Service", "ExecStart").value_or("");
    // Must be absolute, or joining it onto the root below would point somewhere other than where
    // the package put it.
    ASSERT_TRUE(execStart.starts_with("/")) << execStart;
    // The program is the part of ExecStart before the first space; for example,
    // '/usr/sbin/quorbeld' followed by arguments becomes root/usr/sbin/quorbeld.
    const fs::path program = root / fs::path(execStart.substr(0, execStart.find(' '))).relative_path();
    ASSERT_TRUE(fs::is_regular_file(program)) << program;
    // access with X_OK checks that the test's user may execute the file.
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;

    // The checks above still run on machines without systemd-analyze; only the verification below
    // is skipped.
    if (!installed("systemd-analyze")) GTEST_SKIP() << "needs systemd-analyze (package systemd)";
    // What the unit needs from other packages: kill for ExecReload, the
    // targets it is ordered after and wanted by.
    fs::create_directories(root / "bin");
    fs::copy_file("/bin/kill", root / "bin/kill", fs::copy_options::overwrite_existing);
    // The unit's directory in the root already exists because the package ships the unit there.
    // skip_existing keeps any file the packages put there themselves.
    for (const fs::directory_entry& entry : fs::directory_iterator("/lib/systemd/system"))
        if (entry.path().extension() == ".target" && entry.is_regular_file())
            fs::copy_file(entry.path(), root / "lib/systemd/system" / entry.path().filename(),
                          fs::copy_options::skip_existing);
    // The unit's Documentation= pages are looked up by man(1): in the packages' own pages.
    const ProgramRun run = runProgram({"env", "MANPATH=" + (root / "usr/share/man").string(), "systemd-analyze",
                                       "verify", "--root=" + root.string(), kUnitPath});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Verification must print nothing at all, not merely exit with 0.
    EXPECT_EQ(run.output, "");
}

TEST_F(PackageTest, TheDefaultSettingsFileListsEveryKeyAndReadsAsTheDefaults) {
    const fs::path file = packages_->root() / fs::path(kSettingsPath).relative_path();
    const std::string text = readFileBytes(file);
    // Each key must be set explicitly in the shipped file, not merely supplied as a default by the
    // loader.
    for (std::string_view key :
         {settings::kShutdownBy, settings::kCount, settings::kShutdownType, settings::kRun, settings::kPath,
          settings::kTaskTimeout, settings::kCountMode, settings::kMetricsFile, settings::kNotifyCommand})
        EXPECT_TRUE(findIniValue(text, settings::kSection, key).has_value()) << key << " is not set in " << file;

    // Loading the file and comparing it with a default-constructed Settings shows the shipped
    // values equal the built-in defaults; a different value for any compared field fails here.
    const Settings read = SettingsStore(file).load();
    const Settings defaults;
    EXPECT_EQ(read.triggerRule, defaults.triggerRule);
    EXPECT_EQ(read.failureLimit, defaults.failureLimit);
    EXPECT_EQ(read.shutdownMethod, defaults.shutdownMethod);
    EXPECT_EQ(read.runTask, defaults.runTask);
    EXPECT_EQ(read.taskCommandLine, defaults.taskCommandLine);
    EXPECT_EQ(read.taskTimeout, defaults.taskTimeout);
    EXPECT_EQ(read.metricsFile, defaults.metricsFile);
    EXPECT_EQ(read.notifyCommand, defaults.notifyCommand);
    EXPECT_EQ(read.texts.shutdownBy, defaults.texts.shutdownBy);
    EXPECT_EQ(read.texts.count, defaults.texts.count);
    EXPECT_EQ(read.texts.shutdownType, defaults.texts.shutdownType);
    EXPECT_EQ(read.texts.taskTimeout, defaults.texts.taskTimeout);
}

TEST_F(PackageTest, TheManPagesRenderWithoutWarnings) {
    if (!installed("groff")) GTEST_SKIP() << "needs groff (package groff-base)";
    for (const char* page : {"quorbeld.8", "quorbelctl.1", "quorbel.1"}) {
        const fs::path source = fs::path(QUORBEL_MAN_PAGE_DIRECTORY) / page;
        ASSERT_TRUE(fs::exists(source)) << source;
        // -ww turns on all warnings and -z discards the formatted page, so any output at all is a
        // warning or an error.
        const ProgramRun run = runProgram({"groff", "-man", "-Tutf8", "-ww", "-z", source.string()});
        EXPECT_EQ(run.exitCode, 0) << page << "\n" << run.output;
        EXPECT_EQ(run.output, "") << page;
    }
}

TEST_F(PackageTest, TheDesktopEntryIsValid) {
    if (!installed("desktop-file-validate")) GTEST_SKIP() << "needs desktop-file-validate (package desktop-file-utils)";
    const fs::path entry = packages_->root() / "usr/share/applications/quorbel.desktop";
    const ProgramRun run = runProgram({"desktop-file-validate", entry.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
}

// Reads four bytes at offset as a big-endian unsigned value; for example, bytes 00 00 00 30 give
// 48. The cast to unsigned char keeps bytes of 0x80 and above from sign-extending, and at() throws
// if the string is too short.
std::uint32_t bigEndian(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < 4; ++index)
        value = value << 8 | static_cast<unsigned char>(bytes.at(offset + index));
    return value;
}

TEST_F(PackageTest, EachIconIsAPictureOfItsDirectorysSize) {
    for (int size : kIconSizes) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const std::string png =
            readFileBytes(packages_->root() / "usr/share/icons/hicolor" / name / "apps/quorbel.png");
        // The signature, then the IHDR chunk: width and height at 16 and 20.
        ASSERT_GE(png.size(), 24u) << name;
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
        EXPECT_EQ(png.substr(12, 4), "IHDR") << name;
        EXPECT_EQ(bigEndian(png, 16), static_cast<std::uint32_t>(size)) << name;
        EXPECT_EQ(bigEndian(png, 20), static_cast<std::uint32_t>(size)) << name;
    }
}

// The service package's postinst run with stand-ins for deb-systemd-helper,
// deb-systemd-invoke and systemctl that log each call and answer as told.
class MaintainerScriptTest : public PackageTest {
protected:
    // `answers`: the exit status of a stand-in for a word of its arguments
    // ("debian-installed", "was-enabled"); 0 for any other call.
    std::vector<std::string> runPostinst(const std::vector<std::string>& arguments,
                                         const std::map<std::string, int>& answers) {
        // Every path lives under this fixture's own temporary directory.
        const fs::path stubs = directory_ / "bin";
        const fs::path answersDirectory = directory_ / "answers";
        const fs::path log = directory_ / "calls";
        fs::create_directories(stubs);
        fs::create_directories(answersDirectory);
        // Each answer is a file named by its word, holding the exit status.
        for (const auto& [word, status] : answers) writeFileBytes(answersDirectory / word, std::to_string(status));
        // The log and the answers come from the environment: the scripts
        // pass it on to whatever they call.
        const std::string stub = R"sh(#!/bin/sh
echo "${0##*/} $*" >> "$CALL_LOG"
for word in "$@"; do
    [ -f "$CALL_ANSWERS/$word" ] && exit "$(cat "$CALL_ANSWERS/$word")"
done
exit 0
)sh";
        for (const char* name : {"deb-systemd-helper", "deb-systemd-invoke", "systemctl"}) {
            writeFileBytes(stubs / name, stub);
            fs::permissions(stubs / name, fs::perms::owner_all);
        }
        std::vector<std::string> command{"env",
                                         "PATH=" + stubs.string() + ":/usr/bin:/bin",
                                         "CALL_LOG=" + log.string(),
                                         "CALL_ANSWERS=" + answersDirectory.string(),
                                         "sh",
                                         (packages_->control(packages_->service) / "postinst").string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ProgramRun run = runProgram(command);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::vector<std::string> calls;
        std::istringstream lines(fs::exists(log) ? readFileBytes(log) : "");
        for (std::string line; std::getline(lines, line);) calls.push_back(line);
        return calls;
    }

    // Matches only a whole logged line, program name included.
    static bool called(const std::vector<std::string>& calls, const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    TemporaryDirectory directory_;
};

TEST_F(MaintainerScriptTest, AFirstInstallationNeitherEnablesNorStartsTheService) {
    // configure with no previous version and debian-installed answering 1.
    const std::vector<std::string> calls = runPostinst({"configure"}, {{"debian-installed", 1}});
    // Only what keeps systemd and the purge's bookkeeping up to date.
    const std::set<std::string> allowed{"deb-systemd-helper debian-installed quorbel.service",
                                        "deb-systemd-helper update-state quorbel.service",
                                        "systemctl --system daemon-reload"};
    // Any call outside the set fails the test, so an enable or a start is caught without being
    // listed.
    for (const std::string& call : calls) EXPECT_TRUE(allowed.contains(call)) << call;
    EXPECT_TRUE(called(calls, "deb-systemd-helper update-state quorbel.service"));
}

TEST_F(MaintainerScriptTest, AnUpgradeKeepsTheOperatorsChoiceAndRestartsOnlyARunningService) {
    struct Case {
        const char* name;
        int wasEnabled;
        bool enabled;
    };
    // Whether try-restart is expected depends on this machine: the directory exists only where
    // systemd is running.
    const bool systemdRuns = fs::is_directory("/run/systemd/system");
    // was-enabled answering 0 stands for a service the operator enabled, and answering 1 for one
    // left disabled.
    for (const Case& test : {Case{"enabled by the operator", 0, true}, Case{"left disabled", 1, false}}) {
        fs::remove_all(directory_ / "calls");
        const std::vector<std::string> calls =
            runPostinst({"configure", "2.0-1"}, {{"debian-installed", 0}, {"was-enabled", test.wasEnabled}});
        EXPECT_EQ(called(calls, "deb-systemd-helper enable quorbel.service"), test.enabled) << test.name;
        EXPECT_EQ(called(calls, "deb-systemd-invoke try-restart quorbel.service"), systemdRuns) << test.name;
        for (const std::string& call : calls) {
            EXPECT_FALSE(call.starts_with("deb-systemd-invoke start")) << test.name << ": " << call;
            EXPECT_FALSE(call.starts_with("deb-systemd-invoke restart")) << test.name << ": " << call;
        }
    }
}

}  // namespace
}  // namespace quorbel
