/*
 * Tests WindowsShutdownBackend against a fake WindowsShutdownCalls that logs each call as a string
 * and answers with errors or NT statuses set per test, so call order and failure reports can be
 * checked without reaching the system. Three paths are covered: powerOff and forcePowerOff enable
 * the privilege through the process token and then call ExitWindowsEx; powerOffImmediately adjusts
 * the privilege and then calls shutdownSystem; schedulePowerOff finds the system folder and runs
 * shutdown.exe with a countdown taken from a fixed clock. Table tests build a fresh fake and
 * backend for each case so logs do not mix. The last test runs the real
 * SystemWindowsShutdownCalls::runProgram against the helper program built beside the test
 * executable.
 */
#include "shutdown/windows_shutdown_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shutdown/command_line.h"
#include "tests/support/fixed_wall_clock.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Named so the case tables read as the error it is; the report shows it as "(error 5)".
constexpr unsigned long kAccessDenied = ERROR_ACCESS_DENIED;
// ERROR_SHUTDOWN_IS_SCHEDULED, which MinGW's headers lack.
constexpr unsigned long kShutdownIsScheduled = 1190;
// Cast from an unsigned literal to NtStatus; ProcessTokenFailsToo expects the report to print it
// back as "status 0xC0000061", together with the text "a required privilege is not held".
constexpr NtStatus kPrivilegeNotHeld = static_cast<NtStatus>(0xC0000061UL);

// Records every call, in order, as text, and answers what the test set; no
// call reaches the system.
class FakeWindowsShutdownCalls : public WindowsShutdownCalls {
public:
    // Each entry is the call name plus its arguments in decimal, such as "exitWindows 1 65535".
    // Tests compare the whole vector, so an extra, missing or reordered call fails.
    std::vector<std::string> calls;
    // Answers by call name; anything not set succeeds.
    std::map<std::string, unsigned long> errors;
    std::map<std::string, NtStatus> statuses;  // "adjustPrivilege thread", "adjustPrivilege process", "shutdownSystem"
    // Fields are outcome, exit code and error; Exited with code 0 lets schedulePowerOff succeed
    // unless a test sets another outcome.
    ProgramRun programRun{ProgramRun::Outcome::Exited, 0, 0};
    // What runProgram was last given, read back by the schedulePowerOff tests.
    std::string program;
    std::string commandLine;
    std::chrono::milliseconds limit{0};

    // The folder is filled even when an error is set, so NoSystemFolder can only pass if the
    // backend stops on the error itself.
    unsigned long systemDirectory(std::string& folder) override {
        calls.push_back("systemDirectory");
        folder = "C:\\Windows\\system32";
        return answer("systemDirectory");
    }
    // Returns programRun unchanged, so a fake gives the same outcome to every run.
    ProgramRun runProgram(const std::string& runProgram, const std::string& runCommandLine,
                          std::chrono::milliseconds runLimit) override {
        calls.push_back("runProgram");
        program = runProgram;
        commandLine = runCommandLine;
        limit = runLimit;
        return programRun;
    }
    // The same token is handed out whatever the answer, which lets closeHandle recognise it later.
    unsigned long openProcessToken(unsigned long access, HANDLE& token) override {
        calls.push_back("openProcessToken " + std::to_string(access));
        token = kToken;
        return answer("openProcessToken");
    }
    unsigned long lookupPrivilegeValue(const std::string& name, LUID& privilege) override {
        calls.push_back("lookupPrivilegeValue " + name);
        privilege = kShutdownLuid;
        return answer("lookupPrivilegeValue");
    }
    // Logs a different string when the token or LUID is not the pair handed out by
    // openProcessToken and lookupPrivilegeValue, so a backend passing other values breaks the
    // expected sequence.
    unsigned long enablePrivilege(HANDLE token, const LUID& privilege) override {
        const bool expected = token == kToken && privilege.LowPart == kShutdownLuid.LowPart &&
                              privilege.HighPart == kShutdownLuid.HighPart;
        calls.push_back(expected ? "enablePrivilege" : "enablePrivilege with another token or privilege");
        return answer("enablePrivilege");
    }
    // Only the handed-out token logs "closeToken"; any other handle logs "closeHandle", which no
    // expected sequence contains.
    void closeHandle(HANDLE handle) override { calls.push_back(handle == kToken ? "closeToken" : "closeHandle"); }
    unsigned long exitWindows(unsigned int flags, unsigned long reason) override {
        calls.push_back("exitWindows " + std::to_string(flags) + " " + std::to_string(reason));
        return answer("exitWindows");
    }
    // The statuses key omits the privilege number while the log includes it: key "adjustPrivilege
    // thread", log "adjustPrivilege thread 19". wasEnabled is always false.
    NtStatus adjustPrivilege(unsigned long privilege, PrivilegeScope scope, bool& wasEnabled) override {
        const std::string call =
            std::string("adjustPrivilege ") + (scope == PrivilegeScope::Thread ? "thread" : "process");
        calls.push_back(call + " " + std::to_string(privilege));
        wasEnabled = false;
        return status(call);
    }
    NtStatus shutdownSystem(int action) override {
        calls.push_back("shutdownSystem " + std::to_string(action));
        return status("shutdownSystem");
    }

private:
    // An arbitrary nonzero value; it is only compared, never used as a real handle.
    HANDLE const kToken = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x1234));
    // Both halves are compared in enablePrivilege.
    const LUID kShutdownLuid{19, 0};

    // A call name with no entry answers ERROR_SUCCESS.
    unsigned long answer(const std::string& call) const {
        const auto found = errors.find(call);
        return found == errors.end() ? ERROR_SUCCESS : found->second;
    }
    // A call name with no entry answers kStatusSuccess.
    NtStatus status(const std::string& call) const {
        const auto found = statuses.find(call);
        return found == statuses.end() ? kStatusSuccess : found->second;
    }
};

// Deadlines are written as kNow plus an offset, and the clock stands at kNow, so the countdown
// depends only on the offset.
const std::chrono::system_clock::time_point kNow = std::chrono::system_clock::from_time_t(1458647486);

class WindowsShutdownBackendTest : public ::testing::Test {
protected:
    FakeWindowsShutdownCalls calls_;
    testing::FixedWallClock clock_{kNow};
    // Declared after calls_ and clock_, so both exist when the backend is built with them.
    WindowsShutdownBackend backend_{calls_, clock_};
};

// "Flags reason": EWX_SHUTDOWN is 1, EWX_FORCE 4; the reason is 0xFFFF.
const std::vector<std::string> kPrivilegeThenExit{"openProcessToken 40", "lookupPrivilegeValue SeShutdownPrivilege",
                                                  "enablePrivilege", "closeToken"};

// powerOff must pass flags 1 and forcePowerOff 5, the force flag added; both take the same four
// privilege steps first.
TEST_F(WindowsShutdownBackendTest, OrderlyAndForcedShutdownsEnableThePrivilegeThenAskExitWindowsEx) {
    struct Case {
        std::function<Status(ShutdownBackend&)> method;
        std::string exitCall;
    };
    const Case cases[] = {
        {[](ShutdownBackend& backend) { return backend.powerOff(); }, "exitWindows 1 65535"},
        {[](ShutdownBackend& backend) { return backend.forcePowerOff(); }, "exitWindows 5 65535"},
    };
    for (const Case& item : cases) {
        // A fresh fake per case keeps one case's log out of the next comparison.
        FakeWindowsShutdownCalls calls;
        WindowsShutdownBackend backend(calls, clock_);
        EXPECT_TRUE(item.method(backend)) << item.exitCall;
        std::vector<std::string> expected = kPrivilegeThenExit;
        expected.push_back(item.exitCall);
        EXPECT_EQ(calls.calls, expected);
    }
}

// Each step that fails is in the report; the shutdown call is made all the
// same, as it judges the privilege itself.
TEST_F(WindowsShutdownBackendTest, EveryFailingStepOfAnExitWindowsShutdownIsReported) {
    struct Case {
        const char* name;
        std::map<std::string, unsigned long> errors;
        std::vector<std::string> reasons;  // all in the report; none: success
        std::vector<std::string> calls;
    };
    const std::string exitCall = "exitWindows 1 65535";
    // Without a token, lookup, enable and close are all skipped; when lookup fails the token is
    // still closed. In every sequence closeToken comes before exitWindows, and each error shows as
    // its numeric code, such as 1314 for ERROR_PRIVILEGE_NOT_HELD.
    const Case cases[] = {
        {"TokenNotOpened",
         {{"openProcessToken", kAccessDenied}, {"exitWindows", ERROR_PRIVILEGE_NOT_HELD}},
         {"ExitWindowsEx (shut down) failed", "(error 1314)", "cannot open this process's token", "(error 5)"},
         {"openProcessToken 40", exitCall}},
        {"PrivilegeNotFound",
         {{"lookupPrivilegeValue", ERROR_NO_SUCH_PRIVILEGE}, {"exitWindows", ERROR_PRIVILEGE_NOT_HELD}},
         {"ExitWindowsEx (shut down) failed", "cannot enable SeShutdownPrivilege", "(error 1313)"},
         {"openProcessToken 40", "lookupPrivilegeValue SeShutdownPrivilege", "closeToken", exitCall}},
        {"PrivilegeNotHeld",
         {{"enablePrivilege", ERROR_NOT_ALL_ASSIGNED}, {"exitWindows", ERROR_PRIVILEGE_NOT_HELD}},
         {"ExitWindowsEx (shut down) failed", "(error 1314)", "cannot enable SeShutdownPrivilege", "(error 1300)"},
         {"openProcessToken 40", "lookupPrivilegeValue SeShutdownPrivilege", "enablePrivilege", "closeToken",
          exitCall}},
        {"OnlyTheCallFails",
         {{"exitWindows", ERROR_ACCESS_DENIED}},
         {"ExitWindowsEx (shut down) failed: ", "(error 5)"},
         {"openProcessToken 40", "lookupPrivilegeValue SeShutdownPrivilege", "enablePrivilege", "closeToken",
          exitCall}},
        // The call succeeding is what counts: the system is going down.
        {"PrivilegeNotHeldButTheCallSucceeds",
         {{"enablePrivilege", ERROR_NOT_ALL_ASSIGNED}},
         {},
         {"openProcessToken 40", "lookupPrivilegeValue SeShutdownPrivilege", "enablePrivilege", "closeToken",
          exitCall}},
    };
    for (const Case& item : cases) {
        FakeWindowsShutdownCalls calls;
        calls.errors = item.errors;
        WindowsShutdownBackend backend(calls, clock_);
        const Status status = backend.powerOff();
        // The status counts as success only when a case lists no reasons; each listed reason must
        // appear somewhere in the message, in any order.
        EXPECT_EQ(status.ok(), item.reasons.empty()) << item.name;
        for (const std::string& reason : item.reasons) EXPECT_THAT(status.message(), HasSubstr(reason)) << item.name;
        EXPECT_EQ(calls.calls, item.calls) << item.name;
    }
}

// The thread scope comes first; the process scope is tried only when the thread answers
// kStatusNoToken.
TEST_F(WindowsShutdownBackendTest, ImmediatePowerOffEnablesPrivilege19ThenShutsTheSystemDown) {
    struct Case {
        const char* name;
        std::map<std::string, NtStatus> statuses;
        std::vector<std::string> reasons;  // all in the report; none: success
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"ThreadTokenTakesIt", {}, {}, {"adjustPrivilege thread 19", "shutdownSystem 2"}},
        {"WithoutAThreadTokenTheProcessOnes",
         {{"adjustPrivilege thread", kStatusNoToken}},
         {},
         {"adjustPrivilege thread 19", "adjustPrivilege process 19", "shutdownSystem 2"}},
        {"ProcessTokenFailsToo",
         {{"adjustPrivilege thread", kStatusNoToken},
          {"adjustPrivilege process", kPrivilegeNotHeld},
          {"shutdownSystem", kPrivilegeNotHeld}},
         {"NtShutdownSystem (power off) failed: status 0xC0000061", "RtlAdjustPrivilege cannot enable",
          "a required privilege is not held"},
         {"adjustPrivilege thread 19", "adjustPrivilege process 19", "shutdownSystem 2"}},
        // Another failure of the thread's token is not a missing token: no second try.
        {"ThreadTokenRefuses",
         {{"adjustPrivilege thread", kPrivilegeNotHeld}, {"shutdownSystem", kPrivilegeNotHeld}},
         {"NtShutdownSystem (power off) failed", "RtlAdjustPrivilege cannot enable SeShutdownPrivilege"},
         {"adjustPrivilege thread 19", "shutdownSystem 2"}},
        {"OnlyTheShutdownFails",
         {{"shutdownSystem", static_cast<NtStatus>(0xC0000022UL)}},
         {"NtShutdownSystem (power off) failed: status 0xC0000022 (access denied)"},
         {"adjustPrivilege thread 19", "shutdownSystem 2"}},
    };
    for (const Case& item : cases) {
        FakeWindowsShutdownCalls calls;
        calls.statuses = item.statuses;
        WindowsShutdownBackend backend(calls, clock_);
        const Status status = backend.powerOffImmediately();
        EXPECT_EQ(status.ok(), item.reasons.empty()) << item.name << ": " << status.message();
        for (const std::string& reason : item.reasons) EXPECT_THAT(status.message(), HasSubstr(reason)) << item.name;
        // With exactly one reason, only shutdownSystem failed, and the report must not contain
        // "before it"; that wording is expected only alongside an earlier failed privilege step.
        if (item.reasons.size() == 1) {
            EXPECT_THAT(status.message(), ::testing::Not(HasSubstr("before it"))) << item.name;
        }
        EXPECT_EQ(calls.calls, item.calls) << item.name;
    }
}

TEST_F(WindowsShutdownBackendTest, TheDelayedShutdownRunsTheSystemsShutdownCommandByItsFullName) {
    // Non-ASCII text must reach the command line byte for byte inside its quotes.
    const std::string notice = "检测到断网，15秒后将关机！--Halvix：2016年3月22日19时51分26秒";

    // With the clock at kNow, a deadline of kNow + 15s leaves 15 s, which becomes "-t 15".
    EXPECT_TRUE(backend_.schedulePowerOff(notice, kNow + 15s));

    // The delayed path makes no privilege calls: just the folder lookup and the run.
    EXPECT_THAT(calls_.calls, ElementsAre("systemDirectory", "runProgram"));
    EXPECT_EQ(calls_.program, "C:\\Windows\\system32\\shutdown.exe");
    EXPECT_EQ(calls_.commandLine, "\"C:\\Windows\\system32\\shutdown.exe\" -s -t 15 -c \"" + notice + "\"");
    // The backend waits at most 10 s for the command; StillRunning reports that limit.
    EXPECT_EQ(calls_.limit, 10s);
}

TEST_F(WindowsShutdownBackendTest, TheNoticeReachesTheCommandAsOneArgumentWhateverItHolds) {
    // Spaces, embedded quotes, a trailing backslash, a backslash before a quote and an empty
    // notice must each come back from splitCommandLine as exactly the notice.
    for (const std::string notice : {"two words", "say \"now\"", "ends in \\", "a\\\"b", ""}) {
        FakeWindowsShutdownCalls calls;
        WindowsShutdownBackend backend(calls, clock_);
        ASSERT_TRUE(backend.schedulePowerOff(notice, kNow + 15s));
        const std::vector<std::string> words = splitCommandLine(calls.commandLine);
        // Six words: program, -s, -t, seconds, -c, notice; an empty notice is still a word because
        // its quotes are kept.
        ASSERT_EQ(words.size(), 6U) << calls.commandLine;
        EXPECT_EQ(words[0], "C:\\Windows\\system32\\shutdown.exe");
        EXPECT_EQ(words[5], notice) << calls.commandLine;
    }
}

TEST_F(WindowsShutdownBackendTest, TheCountdownIsTheTimeLeftRoundedUpAndWithinWhatTheCommandTakes) {
    struct Case {
        std::chrono::system_clock::duration fromNow;
        const char* seconds;
    };
    // 14 s plus 1 ms rounds up to 15; zero and past deadlines both give 0; twenty years, 630720000
    // s, must come out as 315360000, so the count is capped there.
    const Case cases[] = {
        {15s, "15"}, {14s + 1ms, "15"}, {0s, "0"}, {-5s, "0"}, {std::chrono::hours(24 * 365 * 20), "315360000"},
    };
    for (const Case& item : cases) {
        FakeWindowsShutdownCalls calls;
        WindowsShutdownBackend backend(calls, clock_);
        ASSERT_TRUE(backend.schedulePowerOff("notice", kNow + item.fromNow));
        const std::vector<std::string> words = splitCommandLine(calls.commandLine);
        ASSERT_EQ(words.size(), 6U);
        EXPECT_EQ(words[3], item.seconds);
    }
}

TEST_F(WindowsShutdownBackendTest, EveryWayTheShutdownCommandFailsIsReported) {
    struct Case {
        const char* name;
        unsigned long folderError;
        ProgramRun run;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"NoSystemFolder", ERROR_NOT_ENOUGH_MEMORY, {}, {"cannot find the system folder", "(error 8)"}},
        {"NotStarted",
         0,
         {ProgramRun::Outcome::NotStarted, 0, ERROR_FILE_NOT_FOUND},
         {"cannot start \"C:\\Windows\\system32\\shutdown.exe\"", "(error 2)"}},
        // As when a shutdown is already on its way.
        {"NonZeroExit",
         0,
         {ProgramRun::Outcome::Exited, kShutdownIsScheduled, 0},
         {"shutdown.exe\" exited with status 1190"}},
        {"StillRunning", 0, {ProgramRun::Outcome::StillRunning, 0, 0}, {"did not end within 10 s"}},
        {"WaitFailed",
         0,
         {ProgramRun::Outcome::WaitFailed, 0, ERROR_INVALID_HANDLE},
         {"its end could not be observed", "(error 6)"}},
    };
    for (const Case& item : cases) {
        FakeWindowsShutdownCalls calls;
        // Zero marks a case with no folder error, so only NoSystemFolder sets one.
        if (item.folderError != 0) calls.errors["systemDirectory"] = item.folderError;
        calls.programRun = item.run;
        WindowsShutdownBackend backend(calls, clock_);
        const Status status = backend.schedulePowerOff("notice", kNow + 15s);
        EXPECT_FALSE(status) << item.name;
        for (const std::string& reason : item.reasons) EXPECT_THAT(status.message(), HasSubstr(reason)) << item.name;
        // When the folder lookup fails, runProgram must not be reached.
        if (item.folderError != 0) {
            EXPECT_THAT(calls.calls, ElementsAre("systemDirectory")) << item.name;
        }
    }
}

// Finds task_helper.exe in the folder of the running test executable; GetModuleFileNameW with
// nullptr names that executable, and its returned length trims the buffer.
std::string helperProgram() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return (std::filesystem::path(path).parent_path() / "task_helper.exe").string();
}

// Of the real calls only the run of a program is tried, with a harmless one.
// The program that exits at once gets a long limit: on a loaded machine
// merely starting it can take seconds under Wine.
TEST(SystemWindowsShutdownCallsTest, RunsAProgramToItsEndWithinTheLimit) {
    struct Case {
        const char* name;
        std::string program;
        std::string arguments;
        std::chrono::milliseconds limit;
        ProgramRun::Outcome outcome;
        unsigned long exitCode;
        unsigned long error;
    };
    const std::string helper = helperProgram();
    // Arguments start with a space because they follow the quoted program. The helper sleeps 3000
    // ms against a 1 s limit to end up StillRunning; appending ".missing" names no file, giving
    // NotStarted with ERROR_FILE_NOT_FOUND.
    const Case cases[] = {
        {"Exits", helper, " exit 3", 60s, ProgramRun::Outcome::Exited, 3, 0},
        {"OutlivesTheLimit", helper, " sleep 3000", 1s, ProgramRun::Outcome::StillRunning, 0, 0},
        {"Missing", helper + ".missing", "", 1s, ProgramRun::Outcome::NotStarted, 0, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& item : cases) {
        // The command line is built as the backend builds it: the program in quotes, then the
        // arguments.
        const ProgramRun run = SystemWindowsShutdownCalls().runProgram(
            item.program, "\"" + item.program + "\"" + item.arguments, item.limit);
        EXPECT_EQ(run.outcome, item.outcome) << item.name;
        EXPECT_EQ(run.exitCode, item.exitCode) << item.name;
        EXPECT_EQ(run.error, item.error) << item.name;
    }
}

}  // namespace
}  // namespace quorbel
