/*
 * Tests CommandLineTaskRunner on Linux: it splits a command line into a program and its arguments
 * with no shell, asks a file trust about the program, starts it, and reports how it ended or why
 * it never started. The fixture blocks SIGTERM, sets an environment variable and leaves descriptor
 * 57 open without close-on-exec, so a task can show that it starts with no blocked signals, the
 * inherited environment and only the standard descriptors. Scripts written into a temporary folder
 * report back through files there, and every run() also asserts that no child is left unreaped.
 * Later tests cover time limits, tasks left running and reaped later, periodic still-running
 * reports, killing a task's whole group, and variables given by the caller.
 */
#include "shutdown/command_line_task_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;

// Whether `condition` holds within `limit`, asked every 20 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // The condition is tested before the deadline, so one that is true on the first call passes at
    // once; the last check can land up to 20 ms after the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Whether process `pid` is gone, zombie included.
bool processGone(const std::string& pid) { return !std::filesystem::exists("/proc/" + pid); }

// A descriptor number the shell itself never uses.
constexpr int kInheritableFd = 57;

class CommandLineTaskRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sigset_t terminate;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        // Blocks SIGTERM on this thread and saves the old mask for TearDown; the signal case then
        // passes only if the runner clears the mask in the child.
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &terminate, &savedMask_), 0);
        ASSERT_EQ(setenv("QUORBEL_TASK_PROBE", "inherited", 1), 0);
        // dup2 does not copy close-on-exec, so descriptor 57 would leak into a child unless the
        // runner closes it; the next line confirms the flag is clear.
        ASSERT_EQ(dup2(STDERR_FILENO, kInheritableFd), kInheritableFd);
        ASSERT_EQ(fcntl(kInheritableFd, F_GETFD) & FD_CLOEXEC, 0);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, restoring the saved signal mask last.
        close(kInheritableFd);
        unsetenv("QUORBEL_TASK_PROBE");
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    }

    // A file in the test's folder; `text` follows a "#!/bin/sh" line unless told otherwise.
    enum class HashBang { With, Without };
    // The mode is the caller's choice: 0755 tests direct exec, 0644 the shell fallback, and 0777
    // the root refusal.
    std::string makeScript(const std::string& name, const std::string& text, mode_t mode,
                           HashBang hashBang = HashBang::With) {
        const std::filesystem::path path = directory_ / name;
        testing::writeFileBytes(path, (hashBang == HashBang::With ? "#!/bin/sh\n" : "") + text);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path.string();
    }
    // A script that writes its arguments, one a line, to "arguments".
    std::string makeArgumentRecorder(const std::string& name, mode_t mode) {
        // printf '%s\n' writes each argument on its own line, exactly as received; the output path
        // is single-quoted, so it must contain no single quote.
        return makeScript(name, "printf '%s\\n' \"$@\" > '" + (directory_ / "arguments").string() + "'\n", mode);
    }
    std::vector<std::string> recordedArguments() const {
        std::vector<std::string> lines;
        const std::string text = testing::readFileBytes(directory_ / "arguments");
        std::size_t start = 0;
        // Splits on newlines and drops any text after the last one, which printf's output never
        // has.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(directory_ / name); }

    TaskResult run(const std::string& commandLine) {
        // Uses the fake trust, which refuses only the paths it is told to.
        const TaskResult result = CommandLineTaskRunner(trust_).runAndWait(commandLine);
        // Whatever happened, this process has no child left.
        int status = 0;
        // waitpid(-1, ..., WNOHANG) returns -1 with ECHILD only when this process has no child at
        // all, running or zombie; a running child would give 0 instead.
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        return result;
    }

    sigset_t savedMask_{};
    testing::TemporaryDirectory directory_;
    testing::FakeFileTrust trust_;
};

struct TaskCase {
    const char* name;
    const char* script;
    TaskResult::Kind kind;
    int code;
    friend void PrintTo(const TaskCase& value, std::ostream* out) { *out << value.name; }
};

// Each script signals its outcome through its exit code or its end. With SIGTERM still blocked,
// kill -TERM $$ would have no effect, sleep would finish and the script would exit 0. The
// descriptor script exits 10 if 57 leaked, and 20 if even stderr is missing.
const TaskCase kTaskCases[] = {
    {"ExitStatusIsReported", "exit 3\n", TaskResult::Kind::Exited, 3},
    // The test blocks SIGTERM; the task must start with no blocked signals.
    {"SignalEndIsReported", "kill -TERM $$\nsleep 5\n", TaskResult::Kind::KilledBySignal, SIGTERM},
    {"EnvironmentIsInherited", "[ \"$QUORBEL_TASK_PROBE\" = inherited ]\n", TaskResult::Kind::Exited, 0},
    // Only the standard descriptors reach the task, even one left open
    // without close-on-exec.
    {"OnlyStandardDescriptorsAreInherited",
     "if [ -e /proc/self/fd/57 ]; then exit 10; elif [ -e /proc/self/fd/2 ]; then exit 0; else exit 20; fi\n",
     TaskResult::Kind::Exited, 0},
};

class TaskEndTest : public CommandLineTaskRunnerTest, public ::testing::WithParamInterface<TaskCase> {};

TEST_P(TaskEndTest, RunsTheTaskAndReportsItsEnd) {
    const TaskCase& task = GetParam();
    const TaskResult result = run(makeScript("task.sh", task.script, 0755));
    EXPECT_EQ(result.kind, task.kind);
    EXPECT_EQ(result.code, task.code);
}

INSTANTIATE_TEST_SUITE_P(Tasks, TaskEndTest, ::testing::ValuesIn(kTaskCases),
                         [](const ::testing::TestParamInfo<TaskCase>& instance) { return instance.param.name; });

TEST_F(CommandLineTaskRunnerTest, ArgumentsReachTheTaskAsTheyAreAndNoShellReadsThem) {
    const std::string task = makeArgumentRecorder("task.sh", 0755);
    const std::string marker = (directory_ / "marker").string();
    // Double quotes group words and \" escapes a quote, while single quotes, ;, $() and backticks
    // reach the task as plain text; a missing marker shows no shell ran them.
    const std::string commandLine =
        task + " \"two words\" ;touch " + marker + " $(touch " + marker + ") `touch " + marker + "` a\\\"b 'single'";

    const TaskResult result = run(commandLine);

    EXPECT_EQ(result.kind, TaskResult::Kind::Exited);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"two words", ";touch", marker, "$(touch", marker + ")",
                                                             "`touch", marker + "`", "a\"b", "'single'"}));
    EXPECT_FALSE(exists("marker"));
}

TEST_F(CommandLineTaskRunnerTest, AFileNamedLikeShellCodeRunsAsItIsAndNothingElse) {
    // The names hold no '/', so a shell would make the markers here.
    const std::filesystem::path startDirectory = std::filesystem::current_path();
    std::filesystem::current_path(directory_.path());
    const std::string ran = (directory_ / "ran").string();
    for (const char* name : {"my task.sh", "t; touch marker1; x.sh", "t $(touch marker2).sh", "t `touch marker3`.sh",
                             "t \"quoted\" & touch marker4 | cat.sh"}) {
        std::filesystem::remove(ran);
        // The command line is the bare path, unquoted despite its spaces and shell characters, and
        // each one still runs as a single program.
        const TaskResult result = run(makeScript(name, "echo ran > '" + ran + "'\n", 0755));
        EXPECT_EQ(result.kind, TaskResult::Kind::Exited) << name;
        EXPECT_EQ(result.code, 0) << name;
        EXPECT_TRUE(exists("ran")) << name;
    }
    std::filesystem::current_path(startDirectory);
    for (const char* marker : {"marker1", "marker2", "marker3", "marker4"}) EXPECT_FALSE(exists(marker)) << marker;
}

TEST_F(CommandLineTaskRunnerTest, AScriptWithoutTheExecuteBitRunsThroughTheShell) {
    // Not executable, yet the script still runs and receives its arguments split as usual.
    const std::string task = makeArgumentRecorder("plain.sh", 0644);
    const TaskResult result = run(task + " a \"b c\"");
    EXPECT_EQ(result.kind, TaskResult::Kind::Exited);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"a", "b c"}));
}

TEST_F(CommandLineTaskRunnerTest, AnExecutableScriptWithoutAHashBangLineRunsThroughTheShell) {
    // Executable but without a #! line; it still runs and gets its first argument.
    const std::string task =
        makeScript("bare.sh", "echo \"$1\" > '" + (directory_ / "ran").string() + "'\n", 0755, HashBang::Without);
    const TaskResult result = run(task + " first");
    EXPECT_EQ(result.kind, TaskResult::Kind::Exited);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(testing::readFileBytes(directory_ / "ran"), "first\n");
}

TEST_F(CommandLineTaskRunnerTest, WhatCannotStartIsNotStartedWithTheReason) {
    struct Case {
        std::string commandLine;
        ReasonKind reason;
    };
    // An absolute path that does not exist, a bare name not found on PATH, a directory, and an
    // empty line each map to their own reason.
    const Case cases[] = {
        {"/nonexistent/program --now", ReasonKind::ProgramMissing},
        {"quorbel-no-such-program --now", ReasonKind::ProgramNotInPath},
        {directory_.path().string(), ReasonKind::ProgramIsDirectory},
        {"", ReasonKind::CommandNamesNoProgram},
    };
    for (const Case& item : cases) {
        const TaskResult result = run(item.commandLine);
        EXPECT_EQ(result.kind, TaskResult::Kind::NotStarted) << item.commandLine;
        EXPECT_EQ(result.reason.kind, item.reason) << describeTaskResult(result);
    }
}

TEST_F(CommandLineTaskRunnerTest, ATaskItsTrustRefusesIsNotStarted) {
    const std::string task = makeScript("task.sh", "echo ran > '" + (directory_ / "ran").string() + "'\n", 0644);
    // The trust refuses this path with a given text, which must come back as the only cause under
    // a TaskChangeable refusal.
    trust_.refuse(task, "\"" + task + "\" is writable by group or others");

    const TaskResult result = run(task + " --now");

    EXPECT_EQ(result.kind, TaskResult::Kind::Refused);
    EXPECT_EQ(result.reason.kind, ReasonKind::TaskChangeable) << result.reason.english();
    ASSERT_EQ(result.reason.causes.size(), 1u);
    EXPECT_EQ(result.reason.causes[0].text, "\"" + task + "\" is writable by group or others");
    EXPECT_FALSE(exists("ran"));
    // The trust is asked once, about the program path alone, without its arguments.
    EXPECT_EQ(trust_.checked(), std::vector<std::filesystem::path>{task});
}

TEST_F(CommandLineTaskRunnerTest, AsRootATaskOthersCanWriteIsRefused) {
    // The default runner uses the real trust, which refuses a world-writable task only when
    // running as root.
    if (geteuid() != 0) GTEST_SKIP() << "the rule applies only to root (run as root to check it on real files)";
    const std::string task = makeScript("task.sh", "echo ran > '" + (directory_ / "ran").string() + "'\n", 0777);

    const TaskResult result = CommandLineTaskRunner().runAndWait(task);

    EXPECT_EQ(result.kind, TaskResult::Kind::Refused);
    EXPECT_FALSE(exists("ran"));
    ASSERT_EQ(chmod(task.c_str(), 0755), 0);
    EXPECT_EQ(CommandLineTaskRunner().runAndWait(task).kind, TaskResult::Kind::Exited);
    EXPECT_TRUE(exists("ran"));
}

TEST_F(CommandLineTaskRunnerTest, ATaskOutlivingTheLimitIsLeftRunningThenReaped) {
    // The script records its PID, outlives the 1 s limit by sleeping 2 s, and only then touches
    // the marker.
    const std::string task = makeScript("task.sh",
                                        "echo $$ > '" + (directory_ / "pid").string() + "'\nsleep 2\ntouch '" +
                                            (directory_ / "marker").string() + "'\n",
                                        0755);
    TaskWait wait;
    wait.limit = 1s;
    CommandLineTaskRunner runner(trust_);
    EXPECT_FALSE(runner.taskLeftRunning());

    const TaskResult result = runner.runAndWait(task, wait);

    EXPECT_EQ(result.kind, TaskResult::Kind::TimedOut);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(describeTaskResult(result), "is still running after 1 s; left running");
    EXPECT_FALSE(exists("marker"));
    // The runner reports the task still running until it notices the end on its own.
    EXPECT_TRUE(runner.taskLeftRunning());
    const std::string pidText = testing::readFileBytes(directory_ / "pid");
    const std::string pid = pidText.substr(0, pidText.find('\n'));
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(eventually([&] { return exists("marker"); }, 10s)) << "the task was not left running";
    // A zombie keeps its /proc entry until someone waits for it.
    EXPECT_TRUE(eventually([&] { return processGone(pid); }, 5s)) << "process " << pid << " was not reaped";
    // The left-running task is reaped and its end noticed without another call to runAndWait.
    EXPECT_TRUE(eventually([&] { return !runner.taskLeftRunning(); }, 5s)) << "the task's end was not noticed";
}

TEST_F(CommandLineTaskRunnerTest, ATaskEndingWithinTheLimitIsReportedAsItEnded) {
    // The task ends at about 0.2 s, and the 10 s bound shows runAndWait returns then rather than
    // at the 30 s limit.
    const std::string task = makeScript("task.sh", "sleep 0.2\nexit 3\n", 0755);
    TaskWait wait;
    wait.limit = 30s;
    const auto start = std::chrono::steady_clock::now();

    const TaskResult result = CommandLineTaskRunner(trust_).runAndWait(task, wait);

    EXPECT_EQ(result.kind, TaskResult::Kind::Exited);
    EXPECT_EQ(result.code, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "the task was not reaped";
}

TEST_F(CommandLineTaskRunnerTest, ALongWaitIsReportedOncePerPeriod) {
    const std::string task = makeScript("task.sh", "sleep 0.55\n", 0755);
    std::vector<std::chrono::steady_clock::duration> reports;
    TaskWait wait;
    wait.stillRunning = [&](std::chrono::steady_clock::duration running) { reports.push_back(running); };

    // The second constructor argument is the report period. A 0.55 s task ideally gets reports
    // near 100 to 500 ms, five in all; the bounds of 3 and 6 allow for timing slack.
    const TaskResult result = CommandLineTaskRunner(trust_, 100ms).runAndWait(task, wait);

    EXPECT_EQ(result.kind, TaskResult::Kind::Exited);
    ASSERT_GE(reports.size(), 3U);
    EXPECT_LE(reports.size(), 6U);
    for (std::size_t index = 0; index < reports.size(); ++index)
        EXPECT_GE(reports[index], (index + 1) * 100ms) << "report " << index;
}

// The task and whatever it left behind in its group are gone when the wait
// ends, whether the limit passed or the caller gave up.
TEST_F(CommandLineTaskRunnerTest, ATaskEndedAtTheLimitOrWhenAbandonedIsKilledWithItsGroup) {
    const std::string task =
        makeScript("task.sh", "sleep 60 &\necho $! > '" + (directory_ / "pid").string() + "'\nsleep 60\n", 0755);
    struct Case {
        const char* name;
        std::chrono::seconds limit;
        bool abandonAfterStart;
        const char* reason;
    };
    // One case ends the task at a 1 s limit; the other sets no limit and has a thread raise
    // abandon once the task is running.
    for (const Case& item : {Case{"limit", 1s, false, "still running after 1 s, its time limit"},
                             Case{"abandoned", 0s, true, "its caller gave up waiting for it"}}) {
        SCOPED_TRACE(item.name);
        std::filesystem::remove(directory_ / "pid");
        std::atomic<bool> abandon{false};
        TaskWait wait;
        wait.limit = item.limit;
        wait.endAtLimit = true;
        wait.abandon = &abandon;
        std::thread giveUp([&] {
            if (!item.abandonAfterStart) return;
            // Waits for the pid file so that the task has started its child before it is
            // abandoned.
            eventually([&] { return exists("pid"); }, 10s);
            abandon = true;
        });
        const auto start = std::chrono::steady_clock::now();
        const TaskResult result = CommandLineTaskRunner(trust_).runAndWait(task, wait);
        giveUp.join();

        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(result.kind, TaskResult::Kind::Ended);
        EXPECT_EQ(describeTaskResult(result), std::string("was killed: ") + item.reason);
        int status = 0;
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "the task was not reaped";
        const std::string pidText = testing::readFileBytes(directory_ / "pid");
        const std::string pid = pidText.substr(0, pidText.find('\n'));
        ASSERT_FALSE(pid.empty());
        // The script's own background child must also die, which shows the group was killed, not
        // just the script.
        EXPECT_TRUE(eventually([&] { return processGone(pid); }, 5s)) << "the task's own child " << pid << " survived";
    }
}

TEST_F(CommandLineTaskRunnerTest, VariablesGivenAreSetOverTheProgramsOwn) {
    const std::string task =
        makeScript("task.sh",
                   "printf '%s|%s|%s\\n' \"$QUORBEL_TASK_PROBE\" \"${QUORBEL_NEW-unset}\" \"${PATH:+kept}\" > '" +
                       (directory_ / "seen").string() + "'\n",
                   0755);
    TaskWait wait;
    // The values hold spaces, ;, $() and quotes and must arrive literally. QUORBEL_TASK_PROBE
    // overrides the inherited value, and PATH being kept shows that the given variables are added
    // to the inherited environment.
    wait.environment = {{"QUORBEL_TASK_PROBE", "given"}, {"QUORBEL_NEW", "a value with spaces; $(and) \"quotes\""}};

    const TaskResult result = CommandLineTaskRunner(trust_).runAndWait(task, wait);

    EXPECT_EQ(result.kind, TaskResult::Kind::Exited);
    EXPECT_EQ(testing::readFileBytes(directory_ / "seen"), "given|a value with spaces; $(and) \"quotes\"|kept\n");
}

}  // namespace
}  // namespace quorbel
