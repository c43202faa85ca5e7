// The desktop program's command line: its options in either spelling, and
// its mistakes refused before any window opens.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program_options.h"

namespace quorbel {
namespace {

using Kind = ProgramCommand::Kind;

// Each case lists only the arguments after the program name, with the command kind they should
// give; detail is compared as a path for Run and as the start of the text for every other kind.
struct ProgramCase {
    std::vector<const char*> arguments;
    Kind kind;
    std::string detail;  // the state directory, or the start of the help or the error
    // Defaults to Made, so only the cases that pass --dry-run set DryRun; it is checked for every
    // kind, help and errors included.
    ShutdownCalls calls = ShutdownCalls::Made;
};

class ProgramOptionsTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramOptionsTest, ReadsTheCommandLine) {
    // The program name goes first, where argv[0] would be, so the parser sees the same shape as a
    // real command line.
    QStringList arguments{"quorbel"};
    for (const char* argument : GetParam().arguments) arguments << QString::fromUtf8(argument);
    const ProgramCommand command = parseProgramCommand(arguments);
    // ASSERT stops the case when the kind differs, because detail means something else for each
    // kind; the text shows the parser's own message.
    ASSERT_EQ(command.kind, GetParam().kind) << command.text;
    EXPECT_EQ(command.options.shutdownCalls, GetParam().calls);
    // A Run compares the whole state directory, while help, version and refusals only need their
    // text to begin with detail.
    if (command.kind == Kind::Run)
        EXPECT_EQ(command.options.stateDirectory, std::filesystem::path(GetParam().detail));
    else
        EXPECT_TRUE(command.text.starts_with(GetParam().detail)) << command.text;
}

// No arguments gives /run/quorbel; --state-dir takes its value as the next argument or after '=',
// and a relative "run" becomes current_path()/"run"; a misspelled option or a missing or empty
// value is Invalid.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ProgramOptionsTest,
    ::testing::Values(ProgramCase{{}, Kind::Run, "/run/quorbel"},
                      ProgramCase{{"--dry-run"}, Kind::Run, "/run/quorbel", ShutdownCalls::DryRun},
                      ProgramCase{{"--state-dir", "/srv/run"}, Kind::Run, "/srv/run"},
                      ProgramCase{{"--state-dir=/srv/run", "--dry-run"}, Kind::Run, "/srv/run", ShutdownCalls::DryRun},
                      // From the directory the program was started in.
                      ProgramCase{
                          {"--state-dir", "run"}, Kind::Run, (std::filesystem::current_path() / "run").string()},
                      ProgramCase{{"--help"}, Kind::ShowHelp, "Usage: "},
                      ProgramCase{{"--version"}, Kind::ShowVersion, ""},
                      ProgramCase{{"--dryrun"}, Kind::Invalid, "Unknown option 'dryrun'"},
                      ProgramCase{{"--state-dir"}, Kind::Invalid, "Missing value after '--state-dir'"},
                      ProgramCase{{"--state-dir="}, Kind::Invalid, "--state-dir needs a path"}));

// Each option, and the default directory, must appear somewhere in the help text, found by
// substring.
TEST(ProgramHelpTest, NamesEveryOption) {
    const ProgramCommand command = parseProgramCommand({"quorbel", "--help"});
    for (const char* option : {"--dry-run", "--state-dir <PATH>", "--version", "/run/quorbel"})
        EXPECT_NE(command.text.find(option), std::string::npos) << option << " in\n" << command.text;
}

}  // namespace
}  // namespace quorbel

int main(int argc, char** argv) {
    // The help names the program as the application does.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The tests run while the application object above still exists, so every parse can name the
    // program through it.
    return RUN_ALL_TESTS();
}
