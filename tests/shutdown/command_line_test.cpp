/*
 * Tests how a command text becomes something to start. splitCommandLine is checked against a named
 * table of splitting rules, quoteCommandLineArgument by splitting its output back, and
 * textAfterProgram by what it leaves after the program word. resolveCommandLine is checked in a
 * fixture with a two-folder search path. The expectations depend on the platform: on Windows the
 * resolved command keeps the text for CreateProcessW and batch files go through the command
 * interpreter, while elsewhere the words are kept and files without the execute bit go through
 * /bin/sh. Each refusal is checked by its reason, and some also by the system error behind it.
 */
#include "shutdown/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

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
    // PrintTo makes gtest print just the case's name when a case fails, instead of the struct's
    // bytes.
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

TEST(QuoteCommandLineArgumentTest, SplittingGivesTheArgumentBack) {
    for (const char* argument : {"", "plain", "two words", "tab\there", R"(say "now")", R"(ends in \)", R"(a\"b)",
                                 R"(\\server\share\)", R"(x\\"")", "检测到断网，15秒后将关机！"}) {
        const std::string quoted = quoteCommandLineArgument(argument);
        // The argument is put after a program word because the program word follows different
        // splitting rules. The examples include a trailing backslash and backslashes before a
        // quote, which the quoting must double so they survive the split.
        EXPECT_EQ(splitCommandLine("program " + quoted), (Words{"program", argument})) << quoted;
    }
}

TEST(TextAfterProgramTest, IsTheRestAsWritten) {
    // The leading blanks and the program word are dropped, but the rest keeps its own spacing and
    // quotes, including the blank after the program word.
    EXPECT_EQ(textAfterProgram(R"(  "C:\my tools\a.bat" "x  y" z)"), R"( "x  y" z)");
    EXPECT_EQ(textAfterProgram("task"), "");
}

#ifdef _WIN32
// This matches the separator between folders in the platform's PATH, so the fixture's search path
// reads as a real one.
constexpr char kSearchPathSeparator = ';';
#else
constexpr char kSearchPathSeparator = ':';
#endif

class ResolveCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(directory_ / "first");
        std::filesystem::create_directory(directory_ / "second");
        // The search path lists "first" before "second". The search tests rely on this order to
        // tell a folder match from an extension match.
        searchPath_ = (directory_ / "first").string() + kSearchPathSeparator + (directory_ / "second").string();
    }

    // Windows has no execute bit: there `mode` is not used.
    std::string makeFile(const std::string& name, [[maybe_unused]] mode_t mode) {
        const std::filesystem::path path = directory_ / name;
        // The text is a shell script, so on non-Windows systems a file without the execute bit can
        // still be run through /bin/sh.
        testing::writeFileBytes(path, "#!/bin/sh\nexit 0\n");
#ifndef _WIN32
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
#endif
        return path.string();
    }

    Status resolve(const std::string& text) { return resolveCommandLine(text, searchPath_, command_); }

    testing::TemporaryDirectory directory_;
    std::string searchPath_;
    StartCommand command_;
};

// Linux hands the kernel the words; Windows hands CreateProcessW the text,
// the file alone in quotes when the whole text names it.
#ifdef _WIN32
const char* const kOddFileNames[] = {"my task.exe", "a;b $(touch x) `touch y` &z.exe", "dir & name"};
// On Windows the words are not checked; the command has no argument list and carries the text
// itself, wrapped in quotes only when the whole text names the file.
void expectStarts(const StartCommand& command, const std::string& text, const Words&, bool wholeText) {
    EXPECT_TRUE(command.arguments.empty());
    EXPECT_EQ(command.commandLine, wholeText ? "\"" + text + "\"" : text);
}
#else
const char* const kOddFileNames[] = {"my task.sh", "a;b $(touch x) `touch y` \"z\".sh", "dir \"quoted\" name"};
// Elsewhere only the word list is checked, since the kernel is handed words, not text.
void expectStarts(const StartCommand& command, const std::string&, const Words& words, bool) {
    EXPECT_EQ(command.arguments, words);
}
#endif

TEST_F(ResolveCommandLineTest, AWholeTextNamingAFileRunsThatFileAlone) {
    // The names hold spaces, quotes and shell syntax. Since the whole text names an existing file,
    // it must run as one program, and no part may be read as an argument or as shell text.
    for (const char* name : kOddFileNames) {
        const std::string path = makeFile(name, 0755);
        ASSERT_TRUE(resolve(path)) << name;
        EXPECT_EQ(command_.program, path);
        expectStarts(command_, path, Words{path}, true);
        EXPECT_EQ(command_.taskFile, path);
    }
}

TEST_F(ResolveCommandLineTest, OtherwiseTheFirstWordIsTheProgramAndTheRestItsArguments) {
    const std::string path = makeFile("task.exe", 0755);
    // $(id) stays a plain word, since splitting gives shell characters no meaning.
    const std::string text = path + R"( --now "two words" $(id))";
    ASSERT_TRUE(resolve(text));
    EXPECT_EQ(command_.program, path);
    expectStarts(command_, text, Words{path, "--now", "two words", "$(id)"}, false);
}

TEST_F(ResolveCommandLineTest, AProgramWithoutASlashIsTheFirstExecutableInThePath) {
    struct Case {
        std::vector<std::pair<const char*, mode_t>> files;
        const char* found;
    };
    // On Windows, .txt is not among the extensions tried. In "first", tool.exe is chosen over
    // tool.cmd, and "first" is searched before "second"'s tool.com. A first/tool.bat wins over
    // second/tool.exe because its folder comes first. Elsewhere, first/tool lacks the execute bit
    // and is passed over.
    const Case cases[] = {
#ifdef _WIN32
        // The extensions are tried in cmd.exe's order within each folder, before the next folder.
        {{{"first/tool.txt", 0644}, {"second/tool.exe", 0755}}, "second/tool.exe"},
        {{{"first/tool.cmd", 0644}, {"first/tool.exe", 0755}, {"second/tool.com", 0755}}, "first/tool.exe"},
        {{{"first/tool.bat", 0644}, {"second/tool.exe", 0755}}, "first/tool.bat"},
#else
        {{{"first/tool", 0644}, {"second/tool", 0755}}, "second/tool"},
#endif
    };
    for (const Case& item : cases) {
        for (const auto& [name, mode] : item.files) makeFile(name, mode);
        // make_preferred turns the forward slashes in the case's name into the platform's
        // separators, so the path matches the one the search returns.
        const std::string found = std::filesystem::path(directory_ / item.found).make_preferred().string();
        ASSERT_TRUE(resolve("tool -v")) << item.found;
        // A batch file resolves to the command interpreter as the program, so for it only the task
        // file is compared.
        if (!found.ends_with(".bat")) {
            EXPECT_EQ(command_.program, found);
            expectStarts(command_, "tool -v", Words{"tool", "-v"}, false);
        }
        EXPECT_EQ(command_.taskFile, found);
        // The files are removed so each case searches folders holding only its own files.
        for (const auto& [name, mode] : item.files) std::filesystem::remove(directory_ / name);
    }
}

#ifdef _WIN32
TEST_F(ResolveCommandLineTest, ABatchFileRunsThroughTheCommandInterpreterWithItsFullName) {
    makeFile("second/backup.cmd", 0644);
    const std::string file = (directory_ / "second" / "backup.cmd").string();
    // ComSpec is set so the interpreter's path is known ahead and can be compared.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"ComSpec", L"C:\\Windows\\system32\\cmd.exe"));
    ASSERT_TRUE(resolve(R"(backup "two words" a&b)"));
    EXPECT_EQ(command_.program, "C:\\Windows\\system32\\cmd.exe");
    // The batch file appears with its full found path, not the bare name typed. The rest of the
    // text follows it as written, a&b included, and all of it sits inside one outer pair of quotes
    // after /s /c.
    EXPECT_EQ(command_.commandLine, "\"C:\\Windows\\system32\\cmd.exe\" /s /c \"\"" + file + R"(" "two words" a&b")");
    EXPECT_EQ(command_.taskFile, file);
}
#endif

#ifndef _WIN32
TEST_F(ResolveCommandLineTest, AFileWithoutTheExecuteBitRunsThroughTheShell) {
    const std::string path = makeFile("plain.sh", 0644);
    ASSERT_TRUE(resolve(path + " a"));
    // The shell becomes the program and the script its first argument. The task file is still the
    // script, so the script is what gets checked.
    EXPECT_EQ(command_.program, "/bin/sh");
    EXPECT_EQ(command_.arguments, (Words{"/bin/sh", path, "a"}));
    EXPECT_EQ(command_.taskFile, path);
}

TEST_F(ResolveCommandLineTest, AShellNeverTakesARelativeScriptForAnOption) {
    // A relative name starting with '-' is given a "./" prefix, so the shell reads it as a script
    // path rather than an option.
    const StartCommand shell = throughShell({"-x.sh", {"-x.sh", "a"}, "-x.sh"});
    EXPECT_EQ(shell.arguments, (Words{"/bin/sh", "./-x.sh", "a"}));
}
#endif

TEST_F(ResolveCommandLineTest, WhatCannotStartIsRefusedWithTheReason) {
    std::filesystem::create_directory(directory_ / "folder");
    const std::string folder = (directory_ / "folder").string();
    struct Case {
        std::string text;
        ReasonKind reason;
        // 0 means the case does not check a system error.
        long long systemCode = 0;  // the system's error, where it says why
    };
    const Case cases[] = {
        {"", ReasonKind::CommandNamesNoProgram},
        {" \"\" x", ReasonKind::CommandNamesNoProgram},
        {"missing-tool --now", ReasonKind::ProgramNotInPath},
        {folder, ReasonKind::ProgramIsDirectory},
        {folder + " arg", ReasonKind::ProgramIsDirectory},
#ifdef _WIN32
        {folder + "\\nothing arg", ReasonKind::ProgramMissing, ERROR_FILE_NOT_FOUND},
        {folder + "\\none\\nothing arg", ReasonKind::ProgramMissing, ERROR_PATH_NOT_FOUND},
#else
        {folder + "/nothing arg", ReasonKind::ProgramMissing, ENOENT},
        {"/dev/null arg", ReasonKind::ProgramNotRegularFile},
#endif
    };
    for (const Case& item : cases) {
        const Status resolved = resolve(item.text);
        ASSERT_FALSE(resolved) << item.text;
        // Every case must fail. Where systemCode is set, the reason must also carry exactly that
        // system error.
        EXPECT_EQ(resolved.reason().kind, item.reason) << item.text << ": " << resolved.message();
        if (item.systemCode != 0) {
            ASSERT_TRUE(resolved.reason().systemError) << item.text;
            EXPECT_EQ(resolved.reason().systemError->code, item.systemCode) << item.text;
        }
    }
}

}  // namespace
}  // namespace quorbel
