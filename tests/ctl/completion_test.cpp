// The bash completions of quorbelctl and quorbeld, as bash runs them: the
// packaged file sourced after bash-completion, COMP_WORDS and COMP_CWORD set
// as bash sets them on Tab, and COMPREPLY read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_list_fixture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";

// Completes the last word of `words` and prints the offers, sorted, one a
// line. The function comes from what the file registered for the program,
// the first word; the quorbelctl just built is the one on the PATH.
constexpr const char* kCompleteScript = R"(
source "$1" && source "$2" || exit 1
COMP_LINE=$3
COMP_POINT=${#COMP_LINE}
PATH=$4:$PATH
shift 4
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
registration=$(complete -p "${COMP_WORDS[0]}") || exit 1
function=${registration#*-F }
function=${function%% *}
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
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
        testing::writeHosts(directory_ / "db.kdb", {{"gateway", "192.0.2.1"}, {"back up", "192.0.2.7"}});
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
    const std::string program = line.substr(0, line.find(' '));
    const std::string file = std::string(QUORBEL_COMPLETION_DIRECTORY) + "/" + program;
    std::vector<std::string> arguments{"bash",     "--norc",        "--noprofile", "-c", kCompleteScript,
                                       "complete", kBashCompletion, file,          line, QUORBEL_CTL_DIRECTORY};
    for (const std::string& word : wordsOf(line)) arguments.push_back(word);
    const testing::ProgramRun run = testing::runProgram(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, offers) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CompletionTest,
    ::testing::Values(
        CompletionCase{"quorbelctl ", "check\ncount-mode\nhosts\nsimulate\nstatus\n"},
        CompletionCase{"quorbelctl s", "simulate\nstatus\n"},
        CompletionCase{"quorbelctl hosts ", "add\nlist\nremove\n"},
        // An option's value is no command.
        CompletionCase{"quorbelctl --config /etc/q.ini hosts r", "remove\n"},
        CompletionCase{"quorbelctl count-mode c", "consecutive\ncumulative\n"},
        CompletionCase{"quorbelctl hosts add ", "\n"},
        CompletionCase{"quorbelctl status --", "--config\n--help\n--hosts\n--json\n--state-dir\n--version\n"},
        // --json goes with status only.
        CompletionCase{"quorbelctl check --", "--config\n--help\n--hosts\n--state-dir\n--version\n"},
        CompletionCase{"quorbelctl --hosts @/d", "@/db.kdb\n"}, CompletionCase{"quorbelctl --hosts=@/d", "@/db.kdb\n"},
        // Only directories hold the state.
        CompletionCase{"quorbelctl --state-dir @/", "@/run\n"},
        // A host goes by its name or its address, from the list named.
        CompletionCase{"quorbelctl --hosts @/db.kdb hosts remove ", "192.0.2.1\n192.0.2.7\nback\\ up\ngateway\n"},
        CompletionCase{"quorbelctl --hosts=@/db.kdb hosts remove g", "gateway\n"},
        CompletionCase{"quorbelctl --hosts @/db.kdb hosts remove 192.0.2.7 ", "\n"},
        CompletionCase{"quorbeld --",
                       "--config\n--dry-run\n--help\n--hosts\n--metrics-file\n--"
                       "state-dir\n--version\n"},
        CompletionCase{"quorbeld --metrics-file @/d", "@/db.kdb\n"}));

}  // namespace
}  // namespace quorbel
