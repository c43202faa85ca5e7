// quorbelctl's command line: every command, its options and its mistakes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ctl/ctl_command.h"
#include "ctl/ctl_program.h"

namespace quorbel {
namespace {

using Kind = CtlCommand::Kind;

// One command line and what parsing it must give: the expected kind, plus a detail string whose
// meaning depends on that kind, as the test body reads it.
struct CommandCase {
    std::vector<std::string> arguments;
    Kind kind;
    std::string detail;  // the operands, or the start of the error
};

class CtlCommandTest : public ::testing::TestWithParam<CommandCase> {};

// Parses the arguments and checks the kind first, printing the parser's error so a wrong kind
// shows why. The detail is compared only for the kinds that carry one and is ignored for every
// other kind, which is why those cases give an empty detail.
TEST_P(CtlCommandTest, ReadsTheCommandLine) {
    const CtlCommand command = parseCtlCommand(GetParam().arguments);
    EXPECT_EQ(command.kind, GetParam().kind) << command.error;
    switch (command.kind) {
        // Errors are matched by prefix only, so a case fixes the opening words of the message and
        // leaves the rest free.
        case Kind::Invalid: EXPECT_TRUE(command.error.starts_with(GetParam().detail)) << command.error; break;
        case Kind::HostsAdd: EXPECT_EQ(command.hostName + "|" + command.hostAddress, GetParam().detail); break;
        case Kind::HostsRemove: EXPECT_EQ(command.hostKey, GetParam().detail); break;
        case Kind::CountModeSet: EXPECT_EQ(command.countMode, GetParam().detail); break;
        default: break;
    }
}

// The cases pin the option rules. A unique prefix such as "--js" is read as "--json", while "--h"
// is refused as ambiguous. Help wins even when an unknown option follows it. "--json=yes" is
// refused because the flag takes no value, and "--hosts=" because its path is empty. After "--"
// every word is an operand, so "status -- --json" fails as an extra operand.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CtlCommandTest,
    ::testing::Values(CommandCase{{"status"}, Kind::Status, ""}, CommandCase{{"status", "--json"}, Kind::Status, ""},
                      CommandCase{{"hosts", "list"}, Kind::HostsList, ""},
                      CommandCase{{"hosts", "add", "主机A", "192.0.2.1"}, Kind::HostsAdd, "主机A|192.0.2.1"},
                      // A name that looks like an option, after "--".
                      CommandCase{{"hosts", "add", "--", "-x", "192.0.2.1"}, Kind::HostsAdd, "-x|192.0.2.1"},
                      CommandCase{{"hosts", "remove", "192.0.2.1"}, Kind::HostsRemove, "192.0.2.1"},
                      CommandCase{{"check"}, Kind::Check, ""}, CommandCase{{"simulate"}, Kind::Simulate, ""},
                      CommandCase{{"count-mode"}, Kind::CountModeShow, ""},
                      CommandCase{{"count-mode", "consecutive"}, Kind::CountModeSet, "consecutive"},
                      CommandCase{{"count-mode", "cumulative"}, Kind::CountModeSet, "cumulative"},
                      CommandCase{{"count-mode", "Consecutive"}, Kind::Invalid, "use \"count-mode\""},
                      CommandCase{{"count-mode", "consecutive", "now"}, Kind::Invalid, "use \"count-mode\""},
                      CommandCase{{"status", "--help"}, Kind::ShowHelp, ""},
                      CommandCase{{"--version"}, Kind::ShowVersion, ""},
                      CommandCase{{}, Kind::Invalid, "no command given"},
                      CommandCase{{"stat"}, Kind::Invalid, "unknown command \"stat\""},
                      CommandCase{{"status", "now"}, Kind::Invalid, "\"status\" takes no operand"},
                      CommandCase{{"hosts"}, Kind::Invalid, "use \"hosts list\""},
                      CommandCase{{"hosts", "add", "a"}, Kind::Invalid, "use \"hosts list\""},
                      CommandCase{{"hosts", "remove"}, Kind::Invalid, "use \"hosts list\""},
                      CommandCase{{"check", "--json"}, Kind::Invalid, "--json goes with \"status\" only"},
                      CommandCase{{"--frobnicate", "status"}, Kind::Invalid, "unknown option \"--frobnicate\""},
                      CommandCase{{"status", "--config"}, Kind::Invalid, "--config needs a path"},
                      CommandCase{{"--hosts=", "status"}, Kind::Invalid, "an empty path is no file"},
                      CommandCase{{"-h"}, Kind::ShowHelp, ""}, CommandCase{{"status", "--js"}, Kind::Status, ""},
                      CommandCase{{"--help", "--bogus"}, Kind::ShowHelp, ""},
                      CommandCase{{"status", "-x"}, Kind::Invalid, "unknown option \"-x\""},
                      CommandCase{{"status", "--json=yes"}, Kind::Invalid, "--json takes no value"},
                      CommandCase{{"--h", "status"}, Kind::Invalid, "ambiguous option \"--h\""},
                      CommandCase{{"status", "--", "--json"}, Kind::Invalid, "\"status\" takes no operand"}));

TEST(CtlCommandPathsTest, DefaultToTheServiceFilesAndTakeBothSpellings) {
    // With no path option, each path falls back to the fixed service location checked here.
    const CtlCommand defaults = parseCtlCommand({"check"});
    EXPECT_EQ(defaults.paths.settingsPath, "/etc/quorbel/config.ini");
    EXPECT_EQ(defaults.paths.hostListPath, "/var/lib/quorbel/db.kdb");
    EXPECT_EQ(defaults.paths.stateDirectory, "/run/quorbel");

    // Both spellings appear, the path as a separate word ("--config", "--state-dir") and joined
    // with "=" ("--hosts="). Options are read both before and after the command word.
    const CtlCommand given =
        parseCtlCommand({"--config", "/a/config.ini", "status", "--hosts=/b/db.kdb", "--state-dir", "/c"});
    EXPECT_EQ(given.kind, Kind::Status);
    EXPECT_EQ(given.paths.settingsPath, "/a/config.ini");
    EXPECT_EQ(given.paths.hostListPath, "/b/db.kdb");
    EXPECT_EQ(given.paths.stateDirectory, "/c");
}

// Options after the command, as people type them, even where POSIX asks
// for options first.
TEST(CtlCommandPathsTest, OptionsFollowTheCommandWhateverPosixlyCorrectSays) {
    // The variable is set with overwrite on and unset before any expectation runs, so a failing
    // check cannot leave it set for later tests in the process.
    ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
    const CtlCommand command = parseCtlCommand({"status", "--json", "--state-dir", "/c"});
    unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(command.kind, Kind::Status) << command.error;
    // "--json", given after the command word, still selects the JSON format.
    EXPECT_EQ(command.format, StatusFormat::Json);
    EXPECT_EQ(command.paths.stateDirectory, "/c");
}

TEST(CtlProgramTest, BadUsageExitsTwoWithTheReasonAndTheUsage) {
    std::ostringstream out;
    std::ostringstream err;
    // The Invalid command from parsing goes to runCtl unchanged. Running it must print nothing on
    // the standard output and must write both the prefixed reason and the usage text to the error
    // stream.
    EXPECT_EQ(runCtl(parseCtlCommand({"stat"}), out, err), kExitUsage);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("quorbelctl: unknown command \"stat\""), std::string::npos);
    EXPECT_NE(err.str().find("Usage: quorbelctl"), std::string::npos);
}

}  // namespace
}  // namespace quorbel
