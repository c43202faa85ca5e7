/*
 * Tests `parseDaemonCommand`, which turns an argument list into a `DaemonCommand` holding a kind,
 * the parsed options and an error text. Long options are accepted as "--name value" or
 * "--name=value", and a unique prefix of a name counts as that name. Options that are not given
 * keep the `kDefault` constants. Anything unknown, ambiguous or missing its value gives
 * `Kind::Invalid` with a fixed message. `daemonUsage` renders the help text from a
 * `UsageDefaults`, so each platform can name its own default files and controls.
 */
#include "daemon/daemon_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorbel {
namespace {

using Kind = DaemonCommand::Kind;

// One table row: the arguments, then the kind, both paths and the shutdown mode they must produce.
struct OptionsCase {
    std::vector<std::string> arguments;
    Kind kind;
    std::string settingsPath;
    std::string hostListPath;
    ShutdownCalls calls;
};

// The "--help" row still reports "/x.ini", so a help request does not stop parsing. Only
// "--dry-run" or a prefix of it switches `shutdownCalls` from `Made` to `DryRun`.
TEST(DaemonOptionsTest, ReadsPathsAndTheDryRunInEitherForm) {
    const std::vector<OptionsCase> cases{
        {{}, Kind::Run, kDefaultSettingsPath, kDefaultHostListPath, ShutdownCalls::Made},
        {{"--config", "/srv/q.ini", "--hosts=/srv/q.kdb"}, Kind::Run, "/srv/q.ini", "/srv/q.kdb", ShutdownCalls::Made},
        {{"--dry-run", "--config=/a b.ini"}, Kind::Run, "/a b.ini", kDefaultHostListPath, ShutdownCalls::DryRun},
        {{"--config", "/x.ini", "--help"}, Kind::ShowHelp, "/x.ini", kDefaultHostListPath, ShutdownCalls::Made},
        {{"--version"}, Kind::ShowVersion, kDefaultSettingsPath, kDefaultHostListPath, ShutdownCalls::Made},
        {{"-h"}, Kind::ShowHelp, kDefaultSettingsPath, kDefaultHostListPath, ShutdownCalls::Made},
        // A value that looks like an option is still the value.
        {{"--hosts", "--dry-run"}, Kind::Run, kDefaultSettingsPath, "--dry-run", ShutdownCalls::Made},
        // A unique abbreviation names its option.
        {{"--dry", "--conf=/c.ini"}, Kind::Run, "/c.ini", kDefaultHostListPath, ShutdownCalls::DryRun},
    };
    for (const OptionsCase& expected : cases) {
        // Labels each failure with its argument list, since every row shares one loop.
        SCOPED_TRACE(::testing::PrintToString(expected.arguments));
        const DaemonCommand command = parseDaemonCommand(expected.arguments);
        EXPECT_EQ(command.kind, expected.kind);
        EXPECT_EQ(command.options.settingsPath, expected.settingsPath);
        EXPECT_EQ(command.options.hostListPath, expected.hostListPath);
        EXPECT_EQ(command.options.shutdownCalls, expected.calls);
    }
}

TEST(DaemonOptionsTest, TheStateDirectoryDefaultsToTheRunDirectory) {
    // This default is checked as a literal and not through a named constant, unlike the two paths.
    EXPECT_EQ(parseDaemonCommand({}).options.stateDirectory, "/run/quorbel");
    EXPECT_EQ(parseDaemonCommand({"--state-dir", "/tmp/q"}).options.stateDirectory, "/tmp/q");
    EXPECT_EQ(parseDaemonCommand({"--state-dir=/tmp/r"}).options.stateDirectory, "/tmp/r");
}

TEST(DaemonOptionsTest, TheMetricsFileIsTheSettingsUnlessGiven) {
    // With no option the metrics file is empty (`nullopt`), not a path. "--metrics" works as a
    // prefix of "--metrics-file".
    EXPECT_EQ(parseDaemonCommand({}).options.metricsFile, std::nullopt);
    EXPECT_EQ(parseDaemonCommand({"--metrics-file", "/tmp/q.prom"}).options.metricsFile, "/tmp/q.prom");
    EXPECT_EQ(parseDaemonCommand({"--metrics=/tmp/r.prom"}).options.metricsFile, "/tmp/r.prom");
    // "--name=" with nothing after it and a bare option at the end of the list give two different
    // messages.
    EXPECT_EQ(parseDaemonCommand({"--metrics-file="}).error, "an empty path is no file");
    EXPECT_EQ(parseDaemonCommand({"--metrics-file"}).error, "--metrics-file needs a path");
}

// A bare path counts as an unknown option, since no positional arguments are taken. "--h" is
// ambiguous because more than one option starts with it, while "-h" is a known short form. After
// "--", "--dry-run" is refused like any other bare word.
TEST(DaemonOptionsTest, RefusesWhatItDoesNotKnowAndSaysWhat) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--dryrun"}, "unknown option \"--dryrun\""},
        {{"/etc/quorbel/config.ini"}, "unknown option \"/etc/quorbel/config.ini\""},
        {{"--hosts"}, "--hosts needs a path"},
        {{"--config="}, "an empty path is no file"},
        {{"--state-dir="}, "an empty path is no file"},
        {{"--state-dir"}, "--state-dir needs a path"},
        {{"--dry-run=yes"}, "--dry-run takes no value"},
        {{"-x"}, "unknown option \"-x\""},
        {{"--h"}, "ambiguous option \"--h\""},
        {{"--help", "--bogus"}, "unknown option \"--bogus\""},
        {{"--", "--dry-run"}, "unknown option \"--dry-run\""},
    };
    for (const auto& [arguments, error] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const DaemonCommand command = parseDaemonCommand(arguments);
        EXPECT_EQ(command.kind, Kind::Invalid);
        EXPECT_EQ(command.error, error);
    }
}

// The service on Windows has other default files, and no signals.
TEST(DaemonOptionsTest, TheUsageNamesTheDefaultsAndControlsItIsGiven) {
    // The default `UsageDefaults` carries the Linux settings path and a control list that includes
    // SIGHUP.
    const std::string onLinux = daemonUsage();
    EXPECT_NE(onLinux.find("(default /etc/quorbel/config.ini)"), std::string::npos) << onLinux;
    EXPECT_NE(onLinux.find("SIGHUP"), std::string::npos) << onLinux;

    UsageDefaults windows;
    windows.settingsPath = "C:\\ProgramData\\Quorbel\\config.ini";
    // With the controls emptied, no mention of SIGHUP may remain. This shows the usage text takes
    // its signals only from the struct.
    windows.controls.clear();
    const std::string usage = daemonUsage(windows);
    EXPECT_NE(usage.find("(default C:\\ProgramData\\Quorbel\\config.ini)"), std::string::npos) << usage;
    EXPECT_EQ(usage.find("/etc/quorbel"), std::string::npos) << usage;
    EXPECT_EQ(usage.find("SIGHUP"), std::string::npos) << usage;
    // The text still ends in a newline when there are no controls to list.
    EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace quorbel
