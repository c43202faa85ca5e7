// The task runner on Windows, with task_helper.exe (built beside this test)
// standing in for the operator's programs.
#include "shutdown/command_line_task_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/wide_text.h"
#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Calls `condition` every 20 ms and returns true as soon as it holds. It returns false only when
// the condition is still false at a check made after the deadline, so a condition that turns true
// during the last sleep is still seen. For example, a 15 s limit allows about 750 checks.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// GetModuleFileNameW with a null module gives this test program's own path, written into a
// MAX_PATH buffer of zeros. The returned length cuts off the unused tail, and the helper is then
// looked for in the same folder.
std::filesystem::path helperProgram() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return std::filesystem::path(path).parent_path() / "task_helper.exe";
}

// The runner takes UTF-8 command lines, so the native wide path text is converted before it is put
// into one.
std::string utf8(const std::filesystem::path& path) { return fromWide(path.native()); }

// Waits for process `id` to end. One still running after `limit` is ended
// here, so that no task outlives its test: under Wine it would hold the
// test's output open and keep CTest waiting.
bool processEnds(DWORD id, std::chrono::milliseconds limit) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process: gone already
    // The limit in milliseconds becomes the wait's timeout. Only WAIT_OBJECT_0 (the process has
    // exited) counts as ended, so a timeout or a failed wait both count as still running.
    const bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    // Killing the process does not change the result: the function still returns false, so the
    // calling expectation fails.
    if (!ended) ::TerminateProcess(process, 1);
    ::CloseHandle(process);
    return ended;
}

// Each test gets a fresh temporary folder and a fresh fake trust. The fake records each path it
// was asked about and can be told to refuse one. Helpers copied into the folder and files the
// helper writes there go away with the folder.
class CommandLineTaskRunnerWindowsTest : public ::testing::Test {
protected:
    // The helper copied into the test's folder under `name`.
    std::string copyHelper(const std::string& name) {
        const std::filesystem::path copy = directory_.path() / std::filesystem::path(toWide(name));
        // The TRUE argument makes the copy fail if the name already exists, so copying the same
        // name twice in one test fails the expectation, and the system error is printed.
        EXPECT_TRUE(::CopyFileW(helperProgram().c_str(), copy.c_str(), TRUE)) << ::GetLastError();
        return utf8(copy);
    }
    std::string makeBatch(const std::string& name, const std::string& text) {
        const std::filesystem::path path = directory_.path() / std::filesystem::path(toWide(name));
        // The "@echo off" line keeps cmd from echoing each command. Lines end in CRLF, as in the
        // batch texts the tests pass.
        testing::writeFileBytes(path, "@echo off\r\n" + text);
        return utf8(path);
    }
    // This gives the UTF-8 path of a name in the test folder. Tests pass it to the helper as the
    // file to write what it saw, then read it back with recordedLines or exists.
    std::string inFolder(const std::string& name) const { return utf8(directory_ / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(directory_ / name); }
    // Splits on '\n' and drops one '\r' just before it. Text after the last newline is not
    // returned. For example, "a\r\nb\n" gives {"a","b"}, but "a\nb" gives {"a"}.
    std::vector<std::string> recordedLines(const std::string& name) const {
        std::vector<std::string> lines;
        const std::string text = testing::readFileBytes(directory_ / name);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start - (end > start && text[end - 1] == '\r' ? 1 : 0)));
        return lines;
    }
    TaskResult run(const std::string& commandLine, const TaskWait& wait = {}) {
        // A new runner is built for each call with the fake trust and a 100 ms period.
        // ALongWaitIsReportedOncePerPeriod measures its reports against that same 100 ms.
        return CommandLineTaskRunner(trust_, 100ms).runAndWait(commandLine, wait);
    }

    testing::TemporaryDirectory directory_;
    testing::FakeFileTrust trust_;
    // The helper's full path, unquoted. Tests that need it quoted add the quotes themselves.
    const std::string helper_ = utf8(helperProgram());
};

TEST_F(CommandLineTaskRunnerWindowsTest, TheExitCodeIsReported) {
    // 70000 does not fit in a byte, so the whole exit code must come through, not just its low 8
    // bits. For 70000 those would be 112.
    for (const int code : {0, 3, 255, 70000}) {
        const TaskResult result = run(helper_ + " exit " + std::to_string(code));
        EXPECT_EQ(result.kind, TaskResult::Kind::Exited) << describeTaskResult(result);
        EXPECT_EQ(result.code, code);
    }
}

TEST_F(CommandLineTaskRunnerWindowsTest, TheTasksCRunTimeSplitsTheCommandLineAsTheOperatorWroteIt) {
    // The text goes to the helper as written, and the helper's own C run time splits it. It then
    // writes each word after its output file on one line. The expected words show that the
    // backslash-escaped quote gives a"b, that "" gives an empty word, and that ;&|%PATH% reaches
    // it untouched, since no command interpreter is involved.
    const TaskResult result =
        run("\"" + helper_ + "\" arguments \"" + inFolder("arguments") + "\" \"two words\" a\\\"b \"\" 任务 ;&|%PATH%");
    ASSERT_EQ(result.kind, TaskResult::Kind::Exited) << describeTaskResult(result);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(recordedLines("arguments"), (std::vector<std::string>{"two words", "a\"b", "", "任务", ";&|%PATH%"}));
}

TEST_F(CommandLineTaskRunnerWindowsTest, AWholeTextNamingAFileRunsThatFileAlone) {
    // The helper without words exits with 100. No name outside ASCII: Wine
    // maps file names through the Unix locale, and zh_CN.UTF-8 is not
    // installed where these tests run.
    for (const char* name : {"my task.exe", "a;b&c %PATH% d.exe"}) {
        // copyHelper returns the path without quotes, spaces included. Exit code 100 shows the
        // helper got no words, so the text was not split at its spaces into a program and
        // arguments.
        const TaskResult result = run(copyHelper(name));
        EXPECT_EQ(result.kind, TaskResult::Kind::Exited) << name << ": " << describeTaskResult(result);
        EXPECT_EQ(result.code, 100) << name;
    }
}

TEST_F(CommandLineTaskRunnerWindowsTest, ABatchFileRunsThroughTheCommandInterpreter) {
    struct Case {
        const char* name;
        std::string arguments;
        std::string recorded;
    };
    const Case cases[] = {
        {"task.bat", " \"two words\"", "two words"},
        {"my task.cmd", " plain", "plain"},
    };
    for (const Case& item : cases) {
        // The batch writes its first argument, with surrounding quotes removed by %~1, into "ran",
        // then exits with 7. Both are checked, so the arguments and the exit code must pass
        // through the interpreter.
        const std::string task = makeBatch(item.name, "echo %~1> \"" + inFolder("ran") + "\"\r\nexit /b 7\r\n");
        const TaskResult result = run("\"" + task + "\"" + item.arguments);
        EXPECT_EQ(result.kind, TaskResult::Kind::Exited) << item.name << ": " << describeTaskResult(result);
        EXPECT_EQ(result.code, 7) << item.name;
        EXPECT_EQ(recordedLines("ran"), std::vector<std::string>{item.recorded}) << item.name;
        // The last path the trust was asked about must be the batch file itself, not the
        // interpreter that runs it.
        EXPECT_EQ(trust_.checked().back(), std::filesystem::path(toWide(task))) << item.name;
    }
}

TEST_F(CommandLineTaskRunnerWindowsTest, WhatCannotStartIsNotStartedWithTheReason) {
    struct Case {
        std::string commandLine;
        ReasonKind reason;
    };
    // The cases cover, in order: a path whose folder does not exist, a bare name found nowhere in
    // PATH, a folder, empty text, and an empty quoted program word followed by an argument.
    const Case cases[] = {
        {inFolder("nothing\\program.exe") + " --now", ReasonKind::ProgramMissing},
        {"quorbel-no-such-program --now", ReasonKind::ProgramNotInPath},
        {utf8(directory_.path()), ReasonKind::ProgramIsDirectory},
        {"", ReasonKind::CommandNamesNoProgram},
        {"\"\" x", ReasonKind::CommandNamesNoProgram},
    };
    for (const Case& item : cases) {
        const TaskResult result = run(item.commandLine);
        EXPECT_EQ(result.kind, TaskResult::Kind::NotStarted) << item.commandLine;
        EXPECT_EQ(result.reason.kind, item.reason) << describeTaskResult(result);
    }
}

TEST_F(CommandLineTaskRunnerWindowsTest, ATaskItsTrustRefusesIsNotStarted) {
    // The refusal message is made up; only the refused path matters to the fake.
    trust_.refuse(std::filesystem::path(toWide(helper_)), "folder \"C:\\\" can be changed by S-1-5-32-545");

    const TaskResult result = run(helper_ + " arguments \"" + inFolder("arguments") + "\" x");

    EXPECT_EQ(result.kind, TaskResult::Kind::Refused);
    EXPECT_EQ(result.reason.kind, ReasonKind::TaskChangeable) << result.reason.english();
    // If the helper had run, it would have created "arguments", so its absence shows the task was
    // never started.
    EXPECT_FALSE(exists("arguments"));
}

TEST_F(CommandLineTaskRunnerWindowsTest, ATaskOutlivingTheLimitIsLeftRunning) {
    TaskWait wait;
    wait.limit = 1s;

    // The runner is kept across calls here so that taskLeftRunning can be asked about before,
    // during and after the task's life.
    CommandLineTaskRunner runner(trust_, 100ms);
    EXPECT_FALSE(runner.taskLeftRunning());

    // The helper sleeps 2500 ms and then writes its own process id into "marker". That is well
    // past the 1 s limit, and endAtLimit is not set.
    const TaskResult result =
        runner.runAndWait(helper_ + " sleep-then-write 2500 \"" + inFolder("marker") + "\"", wait);

    EXPECT_EQ(result.kind, TaskResult::Kind::TimedOut);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(describeTaskResult(result), "is still running after 1 s; left running");
    // No marker yet shows the wait returned at the limit, before the task finished its sleep.
    EXPECT_FALSE(exists("marker"));
    EXPECT_TRUE(runner.taskLeftRunning());
    // The marker appearing later shows the task kept running after the wait gave up on it.
    ASSERT_TRUE(eventually([&] { return exists("marker"); }, 15s)) << "the task was not left running";
    const std::string taskId = testing::readFileBytes(directory_ / "marker");
    // The marker holds the task's process id. The task must exit on its own once its work is done.
    EXPECT_TRUE(processEnds(std::stoul(taskId), 15s)) << "the task did not end after its work";
    // After the task exits, the runner must stop reporting a task left running, within the same 15
    // s allowance.
    EXPECT_TRUE(eventually([&] { return !runner.taskLeftRunning(); }, 15s)) << "the task's end was not noticed";
}

// The task and the process it started (its job) are gone when the wait
// ends at the limit.
TEST_F(CommandLineTaskRunnerWindowsTest, ATaskEndedAtTheLimitIsKilledWithItsJob) {
    TaskWait wait;
    wait.limit = 2s;
    wait.endAtLimit = true;
    const auto start = std::chrono::steady_clock::now();

    // The helper starts a child process, writes the child's process id into "child", and then
    // sleeps.
    const TaskResult result = run(helper_ + " child-then-sleep \"" + inFolder("child") + "\"", wait);

    // Returning well within 15 s shows the wait stopped at the 2 s limit rather than waiting out
    // the helper's sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(result.kind, TaskResult::Kind::Ended) << describeTaskResult(result);
    EXPECT_EQ(describeTaskResult(result), "was killed: still running after 2 s, its time limit");
    ASSERT_TRUE(exists("child")) << "the task never started its child";
    // The child must be gone within 5 s. That shows the kill reached the task's job, not just the
    // task itself.
    EXPECT_TRUE(processEnds(std::stoul(testing::readFileBytes(directory_ / "child")), 5s))
        << "the task's child outlived it";
}

TEST_F(CommandLineTaskRunnerWindowsTest, VariablesGivenAreSetOverTheProgramsOwn) {
    // Both variables are set in this test process, so the task inherits them unless they are
    // overridden.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QUORBEL_TASK_PROBE", L"inherited"));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QUORBEL_TASK_KEPT", L"kept"));
    TaskWait wait;
    // The given name differs only in letter case from the inherited QUORBEL_TASK_PROBE, yet it
    // must replace it. The second value carries ;, %PATH%, quotes and non-ASCII text that must
    // arrive unchanged.
    wait.environment = {{"quorbel_task_probe", "given"}, {"QUORBEL_NEW", "a value; %PATH% \"任务\""}};

    const TaskResult result = run(helper_ + " environment \"" + inFolder("seen") +
                                      "\" QUORBEL_TASK_PROBE QUORBEL_NEW QUORBEL_TASK_KEPT QUORBEL_NONE",
                                  wait);

    ::SetEnvironmentVariableW(L"QUORBEL_TASK_PROBE", nullptr);
    ::SetEnvironmentVariableW(L"QUORBEL_TASK_KEPT", nullptr);
    ASSERT_EQ(result.kind, TaskResult::Kind::Exited) << describeTaskResult(result);
    EXPECT_EQ(recordedLines("seen"),
              (std::vector<std::string>{"given", "a value; %PATH% \"任务\"", "kept", "(unset)"}));
}

TEST_F(CommandLineTaskRunnerWindowsTest, ALongWaitIsReportedOncePerPeriod) {
    std::vector<std::chrono::steady_clock::duration> reports;
    TaskWait wait;
    wait.limit = 30s;
    wait.stillRunning = [&](std::chrono::steady_clock::duration running) { reports.push_back(running); };
    const auto start = std::chrono::steady_clock::now();

    // With a 550 ms task and a 100 ms period, reports would come at about 100, 200, …, 500 ms.
    const TaskResult result = run(helper_ + " sleep 550", wait);

    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.kind, TaskResult::Kind::Exited);
    // Only three reports are required, leaving room for a slow start. The count may not exceed the
    // whole 100 ms periods that passed: for example, 640 ms elapsed allows at most 6.
    ASSERT_GE(reports.size(), 3U);
    EXPECT_LE(reports.size(), static_cast<std::size_t>(elapsed / 100ms));
    for (std::size_t index = 0; index < reports.size(); ++index)
        EXPECT_GE(reports[index], (index + 1) * 100ms) << "report " << index;
}

TEST_F(CommandLineTaskRunnerWindowsTest, WhatWouldStopTheTaskIsToldAhead) {
    // The settings path only needs to be compared with what the trust refuses; nothing is written
    // to it.
    const std::filesystem::path settings = directory_ / "config.ini";
    const std::filesystem::path helper(toWide(helper_));
    struct Case {
        const char* name;
        std::filesystem::path refused;
        std::string commandLine;
        std::optional<ReasonKind> reason;  // none: it can start
    };
    const Case cases[] = {
        {"CanStart", {}, helper_ + " exit 0", std::nullopt},
        {"SettingsDistrusted", settings, helper_ + " exit 0", ReasonKind::SettingsChangeable},
        {"TaskDistrusted", helper, helper_ + " exit 0", ReasonKind::TaskChangeable},
        {"NotFound", {}, "quorbel-no-such-program", ReasonKind::ProgramNotInPath},
    };
    for (const Case& item : cases) {
        // Each case gets its own fake trust, so a refusal set in one case does not carry into the
        // next.
        testing::FakeFileTrust trust;
        if (!item.refused.empty()) trust.refuse(item.refused, "made-up reason");
        // The check runs without starting anything. Its result must be ok exactly when the case
        // expects no reason; otherwise the reason's kind must match.
        const Status startable = checkTaskCanStart(item.commandLine, settings, trust);
        EXPECT_EQ(startable.ok(), !item.reason) << item.name;
        if (item.reason) {
            EXPECT_EQ(startable.reason().kind, *item.reason) << item.name << ": " << startable.message();
        }
    }
}

}  // namespace
}  // namespace quorbel
