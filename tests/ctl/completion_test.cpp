// quorbelctl's bash completion, as bash runs it: the packaged file sourced
// after bash-completion, COMP_WORDS and COMP_CWORD set as bash sets them on
// Tab, and COMPREPLY read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/network_namespace.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";

// Completes the last word of `words` and prints the offers, sorted, one a
// line. The function comes from what the file registered for quorbelctl.
constexpr const char* kCompleteScript = R"(
source "$1" && source "$2" || exit 1
COMP_LINE=$3
COMP_POINT=${#COMP_LINE}
shift 3
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
registration=$(complete -p quorbelctl) || exit 1
function=${registration#*-F }
function=${function%% *}
"$function" quorbelctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
)";

struct CompletionCase {
    std::string line;  // up to the cursor; "@" stands for the test's directory
    std::string offers;
};

class CompletionTest : public ::testing::TestWithParam<CompletionCase> {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kBashCompletion))
            GTEST_SKIP() << kBashCompletion << " is missing: install bash-completion to test the completion";
        std::filesystem::create_directory(directory_ / "run");
        testing::writeFileBytes(directory_ / "db.kdb", "");
    }

    // The words as bash splits the line for completion: at blanks and
    // around "=", the word under the cursor last, maybe empty.
    static std::vector<std::string> wordsOf(const std::string& line) {
        std::vector<std::string> words{""};
        for (const char character : line) {
            if (character == ' ') {
                if (!words.back().empty()) words.emplace_back();
            } else if (character == '=') {
                words.back().empty() ? void(words.back() = "=") : words.push_back("=");
                words.emplace_back();
            } else {
                words.back() += character;
            }
        }
        return words;
    }

    testing::TemporaryDirectory directory_;
};

TEST_P(CompletionTest, OffersWhatFitsThere) {
    std::string line = GetParam().line;
    std::string offers = GetParam().offers;
    for (std::string* text : {&line, &offers})
        for (std::size_t at = text->find('@'); at != std::string::npos; at = text->find('@'))
            text->replace(at, 1, directory_.path().string());
    std::vector<std::string> arguments{"bash",     "--norc",        "--noprofile",           "-c", kCompleteScript,
                                       "complete", kBashCompletion, QUORBEL_COMPLETION_FILE, line};
    for (const std::string& word : wordsOf(line)) arguments.push_back(word);
    const testing::ProgramRun run = testing::runProgram(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, offers) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CompletionTest,
    ::testing::Values(CompletionCase{"quorbelctl ", "check\ncount-mode\nhosts\nsimulate\nstatus\n"},
                      CompletionCase{"quorbelctl s", "simulate\nstatus\n"},
                      CompletionCase{"quorbelctl hosts ", "add\nlist\nremove\n"},
                      // An option's value is no command.
                      CompletionCase{"quorbelctl --config /etc/q.ini hosts r", "remove\n"},
                      CompletionCase{"quorbelctl count-mode c", "consecutive\ncumulative\n"},
                      CompletionCase{"quorbelctl hosts add ", "\n"},
                      CompletionCase{"quorbelctl status --",
                                     "--config\n--help\n--hosts\n--json\n--state-dir\n--version\n"},
                      // --json goes with status only.
                      CompletionCase{"quorbelctl check --", "--config\n--help\n--hosts\n--state-dir\n--version\n"},
                      CompletionCase{"quorbelctl --hosts @/d", "@/db.kdb\n"},
                      CompletionCase{"quorbelctl --hosts=@/d", "@/db.kdb\n"},
                      // Only directories hold the state.
                      CompletionCase{"quorbelctl --state-dir @/", "@/run\n"}));

}  // namespace
}  // namespace quorbel
