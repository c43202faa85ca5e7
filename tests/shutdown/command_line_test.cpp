#include "shutdown/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
    const char* name;
    const char* text;
    Words words;
    friend void PrintTo(const SplitCase& value, std::ostream* out) { *out << value.name; }
};

const SplitCase kSplitCases[] = {
    {"Empty", "", {}},
    {"OnlyBlanks", " \t ", {}},
    {"SpacesAndTabsSeparate", "  backup\t--now  later ", {"backup", "--now", "later"}},
    {"QuotesGroupAWord", R"(copy "two words" plain)", {"copy", "two words", "plain"}},
    {"QuotesInsideAWord", R"(copy a"b c"d)", {"copy", "ab cd"}},
    {"EmptyQuotesAreAnEmptyWord", R"(copy "" x)", {"copy", "", "x"}},
    {"UnendedGroupRunsToTheEnd", R"(copy "a b)", {"copy", "a b"}},
    {"DoubledQuoteInsideAGroupIsAQuote", R"(copy "a""b" c)", {"copy", R"(a"b)", "c"}},
    {"BackslashesBeforeOtherCharactersStay", R"(copy a\\b\c\)", {"copy", R"(a\\b\c\)"}},
    {"OddBackslashesBeforeAQuoteGiveAQuote", R"(copy a\"b \\\"c)", {"copy", R"(a"b)", R"(\"c)"}},
    {"EvenBackslashesBeforeAQuoteGroup", R"(copy a\\"b c" d)", {"copy", R"(a\b c)", "d"}},
    // The program word keeps its backslashes; only quotes group.
    {"ProgramWordKeepsBackslashes", R"("C:\Program Files\task.exe" \"x\")", {R"(C:\Program Files\task.exe)", R"("x")"}},
    {"ProgramWordQuoteAfterBackslashGroups", R"(run\"a b)", {R"(run\a b)"}},
    {"ShellCharactersAreOrdinary",
     "task ;rm -rf $(id) `id` a|b&c>d",
     {"task", ";rm", "-rf", "$(id)", "`id`", "a|b&c>d"}},
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsAsTheCRunTimeDoes) {
    const SplitCase& split = GetParam();
    EXPECT_EQ(splitCommandLine(split.text), split.words);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, SplitCommandLineTest, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& instance) { return instance.param.name; });

class ResolveCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(directory_ / "first");
        std::filesystem::create_directory(directory_ / "second");
        searchPath_ = (directory_ / "first").string() + ":" + (directory_ / "second").string();
    }

    std::string makeFile(const std::string& name, mode_t mode) {
        const std::filesystem::path path = directory_ / name;
        testing::writeFileBytes(path, "#!/bin/sh\nexit 0\n");
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path.string();
    }

    Status resolve(const std::string& text) { return resolveCommandLine(text, searchPath_, command_); }

    testing::TemporaryDirectory directory_;
    std::string searchPath_;
    StartCommand command_;
};

TEST_F(ResolveCommandLineTest, AWholeTextNamingAFileRunsThatFileAlone) {
    for (const char* name : {"my task.sh", "a;b $(touch x) `touch y` \"z\".sh", "dir \"quoted\" name"}) {
        const std::string path = makeFile(name, 0755);
        ASSERT_TRUE(resolve(path)) << name;
        EXPECT_EQ(command_.program, path);
        EXPECT_EQ(command_.arguments, Words{path});
        EXPECT_EQ(command_.taskFile, path);
    }
}

TEST_F(ResolveCommandLineTest, OtherwiseTheFirstWordIsTheProgramAndTheRestItsArguments) {
    const std::string path = makeFile("task.sh", 0755);
    ASSERT_TRUE(resolve(path + R"( --now "two words" $(id))"));
    EXPECT_EQ(command_.program, path);
    EXPECT_EQ(command_.arguments, (Words{path, "--now", "two words", "$(id)"}));
}

TEST_F(ResolveCommandLineTest, AProgramWithoutASlashIsTheFirstExecutableInThePath) {
    makeFile("first/tool", 0644);
    const std::string executable = makeFile("second/tool", 0755);
    ASSERT_TRUE(resolve("tool -v"));
    EXPECT_EQ(command_.program, executable);
    EXPECT_EQ(command_.arguments, (Words{"tool", "-v"}));
    EXPECT_EQ(command_.taskFile, executable);
}

TEST_F(ResolveCommandLineTest, AFileWithoutTheExecuteBitRunsThroughTheShell) {
    const std::string path = makeFile("plain.sh", 0644);
    ASSERT_TRUE(resolve(path + " a"));
    EXPECT_EQ(command_.program, "/bin/sh");
    EXPECT_EQ(command_.arguments, (Words{"/bin/sh", path, "a"}));
    EXPECT_EQ(command_.taskFile, path);
}

TEST_F(ResolveCommandLineTest, AShellNeverTakesARelativeScriptForAnOption) {
    const StartCommand shell = throughShell({"-x.sh", {"-x.sh", "a"}, "-x.sh"});
    EXPECT_EQ(shell.arguments, (Words{"/bin/sh", "./-x.sh", "a"}));
}

TEST_F(ResolveCommandLineTest, WhatCannotStartIsRefusedWithTheReason) {
    std::filesystem::create_directory(directory_ / "folder");
    const std::string folder = (directory_ / "folder").string();
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"", "names no program"},
        {" \"\" x", "names no program"},
        {"missing-tool --now", "\"missing-tool\" not found in PATH"},
        {folder + "/nothing arg", std::strerror(ENOENT)},
        {folder, "is a directory"},
        {folder + " arg", "is a directory"},
        {"/dev/null arg", "is not a regular file"},
    };
    for (const Case& item : cases) {
        const Status resolved = resolve(item.text);
        ASSERT_FALSE(resolved) << item.text;
        EXPECT_NE(resolved.message().find(item.reason), std::string::npos) << item.text << ": " << resolved.message();
    }
}

}  // namespace
}  // namespace quorbel
