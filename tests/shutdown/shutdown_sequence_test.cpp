/*
 * Tests ShutdownSequence, which takes loaded settings, may run a pre-shutdown task through a task
 * runner, then asks a shutdown backend for one of four power-off methods, writing what happened to
 * an event log and returning a ShutdownReport. The fixture builds one sequence over fakes: a
 * settings file in a temporary directory, a fake task runner, a recording backend, a fixed wall
 * clock, a recording log and a fake file-trust check. Each test writes keys with set(), calls
 * run() with a fresh load(), then compares backend calls, runner command lines, log lines and the
 * report. Some tests swap in the real CommandLineTaskRunner with a slow script to check real
 * waiting and time limits, and the last suite checks the notice text with TZ forced to UTC.
 */
#include "shutdown/shutdown_sequence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "shutdown/command_line_task_runner.h"
#include "shutdown/dry_run_shutdown_backend.h"
#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::FakeFileTrust;
using testing::FakeTaskRunner;
using testing::FixedWallClock;
using testing::RecordingEventLog;
using testing::RecordingShutdownBackend;
using Call = RecordingShutdownBackend::Call;
using Level = RecordingEventLog::Level;

// The fixed start of every notice; ShutdownNoticeTest appends each case's expected date-and-time
// text to it and compares the whole string.
constexpr const char* kNoticePrefix = "检测到断网，15秒后将关机！--Halvix：";

// Whether `condition` holds within `limit`, asked every 20 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is asked at least once before the deadline is checked, so even a zero limit
    // gets one try.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The command line of a task that waits `milliseconds`, then writes `marker`:
// a shell script on Linux, task_helper.exe (built beside this test) on Windows.
#ifdef _WIN32
std::string slowTask(const std::filesystem::path&, int milliseconds, const std::filesystem::path& marker) {
    std::wstring path(MAX_PATH, L'\0');
    // GetModuleFileNameW returns the number of characters it wrote, so resizing to it drops the
    // unused tail of the MAX_PATH buffer.
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    const std::filesystem::path helper = std::filesystem::path(path).parent_path() / "task_helper.exe";
    return "\"" + helper.string() + "\" sleep-then-write " + std::to_string(milliseconds) + " \"" + marker.string() +
           "\"";
}
#else
std::string slowTask(const std::filesystem::path& folder, int milliseconds, const std::filesystem::path& marker) {
    const std::filesystem::path script = folder / "task.sh";
    // The delay is given to sleep in seconds: for 300 ms, std::to_string(0.3) writes "0.300000".
    quorbel::testing::writeFileBytes(script, "#!/bin/sh\nsleep " + std::to_string(milliseconds / 1000.0) +
                                                 "\necho done > '" + marker.string() + "'\n");
    // The script is named directly as the command line, so it must be executable.
    EXPECT_EQ(chmod(script.c_str(), 0755), 0);
    return script.string();
}
#endif

// 22 March 2016 19:51:26 UTC.
const std::chrono::system_clock::time_point kSomeTime{1458676286s};

// Members are built in declaration order: directory_ comes before settings_, whose path lies
// inside it, and sequence_ is declared last because it keeps references to all the others.
class ShutdownSequenceTest : public ::testing::Test {
protected:
    // ASSERT_TRUE here fails the test but returns only from this helper, so the calling test
    // carries on.
    void set(std::string_view key, std::string_view value) { ASSERT_TRUE(settings_.write(key, value).ok()); }

    quorbel::testing::TemporaryDirectory directory_;
    // Writes go to the file on disk; load() reads it back, so a test sees only what reached the
    // file.
    SettingsStore settings_{directory_ / "config.ini"};
    FakeTaskRunner tasks_;
    RecordingShutdownBackend backend_;
    FixedWallClock clock_{kSomeTime};
    RecordingEventLog log_;
    FakeFileTrust trust_;
    ShutdownSequence sequence_{settings_, tasks_, backend_, clock_, log_, trust_};
};

struct MethodCase {
    const char* name;
    // The expected method; std::nullopt means the value names none and the backend must not be
    // called.
    const char* shutdownType;  // nullptr: not in the file
    std::optional<ShutdownMethod> method;
    friend void PrintTo(const MethodCase& value, std::ostream* out) { *out << value.name; }
};

// "1" to "4" choose the four methods and an absent key acts as "1"; "5", an empty value and "02"
// name none, so the value is not parsed as a number that would accept a leading zero.
const MethodCase kMethodCases[] = {
    {"Absent", nullptr, ShutdownMethod::DelayedPowerOff},
    {"One", "1", ShutdownMethod::DelayedPowerOff},
    {"Two", "2", ShutdownMethod::OrderlyPowerOff},
    {"Three", "3", ShutdownMethod::ForcedPowerOff},
    {"Four", "4", ShutdownMethod::ImmediatePowerOff},
    {"Five", "5", std::nullopt},
    {"Empty", "", std::nullopt},
    {"LeadingZero", "02", std::nullopt},
};

// Maps a method to the call the recording backend records, so one expected call list follows from
// each case; no method means no call.
std::optional<Call> callFor(std::optional<ShutdownMethod> method) {
    if (!method) return std::nullopt;
    switch (*method) {
        case ShutdownMethod::DelayedPowerOff: return Call::SchedulePowerOff;
        case ShutdownMethod::OrderlyPowerOff: return Call::PowerOff;
        case ShutdownMethod::ForcedPowerOff: return Call::ForcePowerOff;
        case ShutdownMethod::ImmediatePowerOff: return Call::PowerOffImmediately;
    }
    return std::nullopt;
}

class ShutdownMethodTest : public ShutdownSequenceTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(ShutdownMethodTest, ShutdownTypeChoosesTheMethod) {
    const MethodCase& method = GetParam();
    if (method.shutdownType) set(settings::kShutdownType, method.shutdownType);

    const ShutdownReport report = sequence_.run(settings_.load());

    EXPECT_EQ(report.method, method.method);
    EXPECT_TRUE(report.status.ok());
    const std::optional<Call> expected = callFor(method.method);
    // Exactly one backend call for a known method, none otherwise.
    EXPECT_EQ(backend_.calls(), expected ? std::vector<Call>{*expected} : std::vector<Call>{});
    if (!method.method) {
        // The raw setting text is quoted in the error line, so an empty value shows as two quote
        // marks.
        EXPECT_TRUE(log_.contains(Level::Error, "shutdownType \"" + std::string(method.shutdownType) +
                                                    "\" names no shutdown method"));
    }
}

// The case name becomes the test's suffix, as in
// Types/ShutdownMethodTest.ShutdownTypeChoosesTheMethod/LeadingZero.
INSTANTIATE_TEST_SUITE_P(Types, ShutdownMethodTest, ::testing::ValuesIn(kMethodCases),
                         [](const ::testing::TestParamInfo<MethodCase>& instance) { return instance.param.name; });

TEST_F(ShutdownSequenceTest, DelayedShutdownIsDueFifteenSecondsAfterTheNotice) {
    set(settings::kShutdownType, "1");
    sequence_.run(settings_.load());
    const auto records = backend_.records();
    ASSERT_EQ(records.size(), 1u);
    // The fixed clock does not move here, so the notice and the due time both come from kSomeTime,
    // the latter 15 s after it.
    EXPECT_EQ(records[0].notice, shutdownNotice(kSomeTime));
    EXPECT_EQ(records[0].when, kSomeTime + 15s);
}

TEST_F(ShutdownSequenceTest, RefusedShutdownIsReportedAndLogged) {
    set(settings::kShutdownType, "3");
    // The backend's failure message is passed on unchanged, both into the report and into an error
    // log line.
    backend_.setResult(Status::failure("org.freedesktop.DBus.Error.AccessDenied: not allowed"));

    const ShutdownReport report = sequence_.run(settings_.load());

    EXPECT_EQ(report.method, ShutdownMethod::ForcedPowerOff);
    EXPECT_FALSE(report.status.ok());
    EXPECT_EQ(report.status.message(), "org.freedesktop.DBus.Error.AccessDenied: not allowed");
    EXPECT_TRUE(log_.contains(Level::Error, "org.freedesktop.DBus.Error.AccessDenied: not allowed"));
}

// What the time left of method 1's delay is once the request was accepted:
// the watch over the shutdown counts from there.
TEST_F(ShutdownSequenceTest, TheReportSaysHowSoonTheAcceptedShutdownIsDue) {
    // Each backend call moves the fixed clock on 2 s, as if the request took that long to be
    // accepted: method 1 is due 15 s after its start and accepted 2 s in, leaving 13 s; method 2
    // has no delay, so 0 s.
    backend_.setOnCall([this](Call) { clock_.advance(2s); });
    set(settings::kShutdownType, "1");
    EXPECT_EQ(sequence_.run(settings_.load()).dueIn, 13s);
    set(settings::kShutdownType, "2");
    EXPECT_EQ(sequence_.run(settings_.load()).dueIn, 0s);
}

struct RequestLogCase {
    const char* name;
    bool dryRun;
    Status result;
    // Each entry's QUORBEL_EVENT and priority, in order.
    std::vector<std::pair<std::string, LogPriority>> entries;
    friend void PrintTo(const RequestLogCase& value, std::ostream* out) { *out << value.name; }
};

// A real request logs an Alert before its answer, then a Notice or an Error for the answer; a dry
// run logs one Info entry and no Alert.
const RequestLogCase kRequestLogCases[] = {
    {"Accepted",
     false,
     Status::success(),
     {{"shutdown-requested", LogPriority::Alert}, {"shutdown-accepted", LogPriority::Notice}}},
    {"Failed",
     false,
     Status::failure("org.freedesktop.DBus.Error.AccessDenied: not allowed"),
     {{"shutdown-requested", LogPriority::Alert}, {"shutdown-failed", LogPriority::Error}}},
    // An alert on real shutdowns must never fire for a test.
    {"DryRun", true, Status::success(), {{"dry-run", LogPriority::Info}}},
};

class RequestLogTest : public ShutdownSequenceTest, public ::testing::WithParamInterface<RequestLogCase> {};

TEST_P(RequestLogTest, EachRequestIsLoggedUnderItsEventAndPriority) {
    const RequestLogCase& request = GetParam();
    // One log, shared by the dry-run backend and the sequence, keeps all their entries in a single
    // list in the order they were written.
    auto log = std::make_shared<RecordingEventLog>();
    DryRunShutdownBackend dryRun(log);
    backend_.setResult(request.result);
    // The cast gives both branches of the conditional the same type, ShutdownBackend&.
    ShutdownBackend& backend = request.dryRun ? static_cast<ShutdownBackend&>(dryRun) : backend_;
    ShutdownSequence sequence(settings_, tasks_, backend, clock_, *log, trust_);

    const ShutdownReport report = sequence.run(settings_.load());

    std::vector<std::pair<std::string, LogPriority>> entries;
    for (const LogEvent& event : log->events())
        if (!event.event.empty()) entries.emplace_back(event.event, event.priority);
    EXPECT_EQ(entries, request.entries);
    // The report says whether real calls were made, so a dry run can be told apart from an
    // accepted shutdown.
    EXPECT_EQ(report.calls, request.dryRun ? ShutdownCalls::DryRun : ShutdownCalls::Made);
    EXPECT_EQ(backend_.calls().empty(), request.dryRun);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestLogTest, ::testing::ValuesIn(kRequestLogCases),
                         [](const ::testing::TestParamInfo<RequestLogCase>& instance) { return instance.param.name; });

// A program stopped by the very power-off it asked for waits for the
// answer, so the log says whether it was accepted.
TEST_F(ShutdownSequenceTest, AStopCanWaitForTheRequestsAnswerToBeLogged) {
    using namespace std::chrono_literals;
    // With no request out, the wait returns true at once, even with no time to wait.
    EXPECT_TRUE(sequence_.waitForRequestAnswer(0ms)) << "no request is out yet";
    set("shutdownType", "2");
    // entered tells the test the backend call has begun; answered holds that call until the test
    // releases it, leaving a request outstanding.
    std::promise<void> entered;
    std::promise<void> answer;
    // A shared_future can be copied into the lambda; the promise itself is captured by reference.
    std::shared_future<void> answered = answer.get_future().share();
    backend_.setOnCall([&entered, answered](Call) {
        entered.set_value();
        answered.wait();
    });
    // run() is on its own thread because the backend call blocks until answered.
    std::thread running([this] { sequence_.run(settings_.load()); });
    // Waiting here means the 50 ms wait below is sure to find the request outstanding.
    entered.get_future().wait();

    // Still unanswered, so the wait times out and reports false.
    EXPECT_FALSE(sequence_.waitForRequestAnswer(50ms));
    answer.set_value();
    // The 10 s limit only bounds a hang; the answer is already given.
    EXPECT_TRUE(sequence_.waitForRequestAnswer(10s));
    // Checked at once, with no further sleep: the line must be written by the time the wait
    // reports the answer.
    EXPECT_TRUE(log_.contains(RecordingEventLog::Level::Info, "shutdown request accepted"));
    // Joined before the fixture members the thread uses are destroyed.
    running.join();
}

// Whoever runs the sequence for a fire may hold the task back; the method
// is still asked for.
TEST_F(ShutdownSequenceTest, ATaskHeldBackIsNotRunAndTheLogSaysWhy) {
    set(settings::kRun, "on");
    set(settings::kPath, "backup");

    const ShutdownReport report =
        sequence_.run(settings_.load(), TaskChoice::skip("it ran already for an earlier fire of this outage"));

    EXPECT_TRUE(tasks_.commandLines().empty());
    EXPECT_EQ(report.task.kind, TaskOutcome::Kind::NotRun);
    EXPECT_EQ(report.task.detail, "it ran already for an earlier fire of this outage");
    EXPECT_TRUE(log_.contains(Level::Info, "pre-shutdown task not run: it ran already for an earlier fire"));
    // No shutdownType is set, so the delayed method is still asked for.
    EXPECT_EQ(backend_.calls(), std::vector<Call>{Call::SchedulePowerOff});
}

// Settings given are used as they are, with no file to read; whether the
// file could be changed by others still decides whether its task runs.
TEST_F(ShutdownSequenceTest, RunFollowsTheSettingsItIsGiven) {
    Settings settings;
    settings.runTask = true;
    settings.taskCommandLine = "backup --all";
    settings.shutdownMethod = ShutdownMethod::ImmediatePowerOff;

    const ShutdownReport report = sequence_.run(settings);

    EXPECT_EQ(tasks_.commandLines(), std::vector<std::string>{"backup --all"});
    EXPECT_EQ(trust_.checked(), std::vector<std::filesystem::path>{settings_.path()});
    EXPECT_EQ(backend_.calls(), std::vector<Call>{Call::PowerOffImmediately});
    EXPECT_EQ(report.method, ShutdownMethod::ImmediatePowerOff);
    EXPECT_EQ(report.task.kind, TaskOutcome::Kind::Ended);
}

// The operator saves other settings while the task runs and again while the
// method runs: the sequence goes on as the settings were when it started.
TEST_F(ShutdownSequenceTest, ASaveDuringTheSequenceCannotMixMethods) {
    set(settings::kShutdownType, "1");
    set(settings::kRun, "on");
    set(settings::kPath, "backup");
    // Each hook saves a different type mid-run: the runner's during the task, the backend's during
    // the method call.
    tasks_.setOnRun([this](const std::string&) { set(settings::kShutdownType, "2"); });
    backend_.setOnCall([this](Call) { set(settings::kShutdownType, "3"); });

    const ShutdownReport report = sequence_.run(settings_.load());

    EXPECT_EQ(tasks_.commandLines(), std::vector<std::string>{"backup"});
    EXPECT_EQ(backend_.calls(), std::vector<Call>{Call::SchedulePowerOff});
    EXPECT_EQ(report.method, ShutdownMethod::DelayedPowerOff);
    // The later save did reach the file, so the report and the call above follow the settings as
    // loaded before run().
    EXPECT_EQ(settings_.load().shutdownMethod, ShutdownMethod::ForcedPowerOff);
}

struct TaskCase {
    const char* name;
    const char* run;  // nullptr: not in the file
    const char* path;
    bool runs;
    friend void PrintTo(const TaskCase& value, std::ostream* out) { *out << value.name; }
};

// Only the exact lowercase "on" with a non-empty path runs the task; "On", "off", an absent key
// and an empty path do not.
const TaskCase kTaskCases[] = {
    {"On", "on", "/opt/tasks/save-work.sh --now", true},   {"OnWithEmptyPath", "on", "", false},
    {"Off", "off", "/opt/tasks/save-work.sh", false},      {"CapitalisedOn", "On", "/opt/tasks/save-work.sh", false},
    {"Absent", nullptr, "/opt/tasks/save-work.sh", false},
};

class PreShutdownTaskTest : public ShutdownSequenceTest, public ::testing::WithParamInterface<TaskCase> {};

TEST_P(PreShutdownTaskTest, RunsOnlyWhenRunIsExactlyOn) {
    const TaskCase& task = GetParam();
    if (task.run) set(settings::kRun, task.run);
    set(settings::kPath, task.path);

    sequence_.run(settings_.load());

    // The whole path setting, arguments included, reaches the runner as one command line.
    EXPECT_EQ(tasks_.commandLines(), task.runs ? std::vector<std::string>{task.path} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Settings, PreShutdownTaskTest, ::testing::ValuesIn(kTaskCases),
                         [](const ::testing::TestParamInfo<TaskCase>& instance) { return instance.param.name; });

TEST_F(ShutdownSequenceTest, TaskThatCannotStartIsSkippedAndLogged) {
    set(settings::kRun, "on");
    set(settings::kPath, "backup");
    // A start failure carries the errno and a system reason; the sequence logs it and still asks
    // for the shutdown.
    tasks_.setResult({TaskResult::Kind::NotStarted, ENOMEM, Reason::system(errnoError(ENOMEM))});

    sequence_.run(settings_.load());

    EXPECT_TRUE(log_.contains(Level::Error, "could not be started"));
    EXPECT_EQ(backend_.calls(), std::vector<Call>{Call::SchedulePowerOff});
}

TEST_F(ShutdownSequenceTest, UnknownTypeRunsTheTaskAndNothingElse) {
    set(settings::kRun, "on");
    set(settings::kPath, "backup");
    set(settings::kShutdownType, "5");

    // "5" names no method: the task still runs, but the backend gets no call and the report has no
    // method.
    const ShutdownReport report = sequence_.run(settings_.load());

    EXPECT_EQ(tasks_.commandLines(), std::vector<std::string>{"backup"});
    EXPECT_TRUE(backend_.calls().empty());
    EXPECT_FALSE(report.method.has_value());
}

TEST_F(ShutdownSequenceTest, ShutdownWaitsForTheTaskToEnd) {
    // The real runner starts a script that writes the marker after 300 ms; the backend hook
    // records whether it exists when the shutdown call is made, so true proves the sequence waited
    // for the task.
    const std::filesystem::path marker = directory_ / "marker";
    set(settings::kRun, "on");
    set(settings::kPath, slowTask(directory_.path(), 300, marker));
    set(settings::kShutdownType, "2");
    CommandLineTaskRunner runner(trust_);
    ShutdownSequence sequence(settings_, runner, backend_, clock_, log_, trust_);
    // Starts false, so a shutdown call that never comes also fails the check.
    bool markerAtShutdown = false;
    backend_.setOnCall([&](Call) { markerAtShutdown = std::filesystem::exists(marker); });

    sequence.run(settings_.load());

    EXPECT_TRUE(markerAtShutdown);
    EXPECT_EQ(backend_.calls(), std::vector<Call>{Call::PowerOff});
    // The real runner's exit status 0 reaches the log.
    EXPECT_TRUE(log_.contains(Level::Info, "pre-shutdown task exited with status 0"));
}

TEST_F(ShutdownSequenceTest, MissingProgramIsReportedAndTheShutdownStillAskedFor) {
    set(settings::kRun, "on");
    set(settings::kPath, (directory_ / "no-such-task.sh").string() + " --now");
    CommandLineTaskRunner runner(trust_);
    ShutdownSequence sequence(settings_, runner, backend_, clock_, log_, trust_);

    const ShutdownReport report = sequence.run(settings_.load());

    EXPECT_EQ(backend_.calls(), std::vector<Call>{Call::SchedulePowerOff});
    EXPECT_EQ(report.task.kind, TaskOutcome::Kind::NotStarted);
    EXPECT_EQ(report.task.reason.kind, ReasonKind::ProgramMissing) << report.task.reason.english();
    EXPECT_EQ(report.task.reason.path, (directory_ / "no-such-task.sh").string());
    EXPECT_TRUE(log_.contains(Level::Error, "pre-shutdown task could not be started: \"" +
                                                (directory_ / "no-such-task.sh").string()));
}

Reason notInPath() {
    // Rendered as program "backup" not found in PATH, with text holding the PATH that was
    // searched.
    Reason reason = Reason::of(ReasonKind::ProgramNotInPath);
    reason.other = "backup";
    reason.text = "/usr/bin:/bin";
    return reason;
}

Reason changeableTask() {
    // A refusal whose cause is a file others can write; other names the owner expected, rendered
    // as others than root.
    Reason reason = Reason::of(ReasonKind::TaskChangeable).because(
        Reason::at(ReasonKind::FileWritableByOthers, "/opt/tasks/backup"));
    reason.other = "root";
    return reason;
}

struct TaskReportCase {
    const char* name;
    TaskResult result;
    TaskOutcome::Kind kind;
    const char* logged;  // part of the log's line
    friend void PrintTo(const TaskReportCase& value, std::ostream* out) { *out << value.name; }
};

const TaskReportCase kTaskReportCases[] = {
    {"Exited", {TaskResult::Kind::Exited, 4}, TaskOutcome::Kind::Ended, "exited with status 4"},
    {"NotStartedWithAReason",
     {TaskResult::Kind::NotStarted, ENOENT, notInPath()},
     TaskOutcome::Kind::NotStarted,
     "program \"backup\" not found in PATH"},
    {"NotStartedWithAnErrno",
     {TaskResult::Kind::NotStarted, ENOMEM, Reason::system(errnoError(ENOMEM))},
     TaskOutcome::Kind::NotStarted,
     "Cannot allocate memory"},
    {"Refused",
     {TaskResult::Kind::Refused, EPERM, changeableTask()},
     TaskOutcome::Kind::Refused,
     "the task can be changed by others than root"},
    {"TimedOut",
     {TaskResult::Kind::TimedOut, 30},
     TaskOutcome::Kind::TimedOut,
     "is still running after 30 s; left running"},
};

class TaskReportTest : public ShutdownSequenceTest, public ::testing::WithParamInterface<TaskReportCase> {};

TEST_P(TaskReportTest, TheShutdownReportCarriesWhatBecameOfTheTask) {
    const TaskReportCase& task = GetParam();
    set(settings::kRun, "on");
    set(settings::kPath, "backup");
    tasks_.setResult(task.result);

    const ShutdownReport report = sequence_.run(settings_.load());

    EXPECT_EQ(report.task.kind, task.kind);
    // Why it did not run goes on as the runner gave it; how it ended, as the log says it.
    if (task.kind == TaskOutcome::Kind::NotStarted || task.kind == TaskOutcome::Kind::Refused) {
        EXPECT_EQ(report.task.reason, task.result.reason) << report.task.reason.english();
    } else {
        EXPECT_NE(report.task.detail.find(task.logged), std::string::npos) << report.task.detail;
    }
    // Whatever became of the task, the default delayed power-off is still asked for.
    EXPECT_EQ(backend_.calls(), std::vector<Call>{Call::SchedulePowerOff});
    EXPECT_TRUE(log_.contains(Level::Error, task.logged));
}

INSTANTIATE_TEST_SUITE_P(Results, TaskReportTest, ::testing::ValuesIn(kTaskReportCases),
                         [](const ::testing::TestParamInfo<TaskReportCase>& instance) { return instance.param.name; });

TEST_F(ShutdownSequenceTest, TheTimeLimitReachesTheRunnerAndEachLongWaitIsLogged) {
    set(settings::kRun, "on");
    set(settings::kPath, "backup");
    set(settings::kTaskTimeout, "600");
    tasks_.setRunningReports({1min, 2min + 500ms});
    tasks_.setResult({TaskResult::Kind::TimedOut, 600});

    const ShutdownReport report = sequence_.run(settings_.load());

    // The 600 in the settings reaches the runner as 600 s, given once.
    EXPECT_EQ(tasks_.limits(), std::vector<std::chrono::seconds>{600s});
    EXPECT_TRUE(log_.contains(Level::Info, "pre-shutdown task still running after 1 min"));
    EXPECT_TRUE(log_.contains(Level::Info, "pre-shutdown task still running after 2 min"));
    EXPECT_TRUE(log_.contains(Level::Error,
                              "pre-shutdown task is still running after 600 s; left running; "
                              "the shutdown goes on"));
    // The report keeps the limit the runner was given.
    EXPECT_EQ(report.task.timeLimit, 600s);
}

TEST_F(ShutdownSequenceTest, WithoutATimeLimitTheRunnerWaitsForTheEnd) {
    set(settings::kRun, "on");
    set(settings::kPath, "backup");

    sequence_.run(settings_.load());

    // With no timeout key the runner is given 0 s, which means wait for the end.
    EXPECT_EQ(tasks_.limits(), std::vector<std::chrono::seconds>{0s});
}

TEST_F(ShutdownSequenceTest, ATaskOutlivingItsLimitIsLeftRunningAndTheMethodIsCalled) {
    // The script needs 2 s and the limit is 1 s, so the runner stops waiting before the marker is
    // written.
    const std::filesystem::path marker = directory_ / "marker";
    set(settings::kRun, "on");
    set(settings::kPath, slowTask(directory_.path(), 2000, marker));
    set(settings::kShutdownType, "2");
    set(settings::kTaskTimeout, "1");
    CommandLineTaskRunner runner(trust_);
    ShutdownSequence sequence(settings_, runner, backend_, clock_, log_, trust_);
    // Starts true, so only a shutdown call made before the marker appears sets it false.
    bool markerAtShutdown = true;
    backend_.setOnCall([&](Call) { markerAtShutdown = std::filesystem::exists(marker); });

    const ShutdownReport report = sequence.run(settings_.load());

    EXPECT_FALSE(markerAtShutdown);
    EXPECT_EQ(backend_.calls(), std::vector<Call>{Call::PowerOff});
    EXPECT_EQ(report.task.kind, TaskOutcome::Kind::TimedOut);
    EXPECT_TRUE(log_.contains(Level::Error, "left running; the shutdown goes on"));
    // The task goes on to its end.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }, 10s));
}

TEST_F(ShutdownSequenceTest, SettingsOthersCanChangeAreNotObeyedButTheShutdownGoesOn) {
    set(settings::kRun, "on");
    set(settings::kPath, "/opt/tasks/save-work.sh");
    // The fake trust refuses the settings file itself with this message.
    trust_.refuse(settings_.path(), "\"" + settings_.path().string() + "\" is writable by group or others");

    const ShutdownReport report = sequence_.run(settings_.load());

    EXPECT_TRUE(tasks_.commandLines().empty());
    EXPECT_EQ(report.task.kind, TaskOutcome::Kind::Refused);
    // The refusal reason names the settings, not the task file.
    EXPECT_EQ(report.task.reason.kind, ReasonKind::TaskSettingsChangeable) << report.task.reason.english();
    EXPECT_TRUE(log_.contains(Level::Error, "pre-shutdown task refused: its settings can be changed by others"));
    EXPECT_EQ(backend_.calls(), std::vector<Call>{Call::SchedulePowerOff});
}

#ifndef _WIN32
TEST_F(ShutdownSequenceTest, AsRootSettingsOthersCanWriteAreNotObeyed) {
    // Only root is held to this rule, so other users skip.
    if (geteuid() != 0) GTEST_SKIP() << "the rule applies only to root (run as root to check it on real files)";
    set(settings::kRun, "on");
    set(settings::kPath, "/bin/true");
    // Mode 0666 lets group and others write the file.
    ASSERT_EQ(chmod(settings_.path().c_str(), 0666), 0);
    // Built without the fake trust, so the file's real mode decides.
    ShutdownSequence sequence(settings_, tasks_, backend_, clock_, log_);

    const ShutdownReport report = sequence.run(settings_.load());

    EXPECT_TRUE(tasks_.commandLines().empty());
    EXPECT_EQ(report.task.kind, TaskOutcome::Kind::Refused);
    EXPECT_EQ(backend_.calls(), std::vector<Call>{Call::SchedulePowerOff});
}
#endif

TEST_F(ShutdownSequenceTest, ACommandLineLongerThanTheSettingsKeepIsRefusedNotCut) {
    // A path the store would cut to "/bin/true" followed by spaces.
    const std::string path = "/bin/true" + std::string(settings::kValueLimit - 9, ' ') + "; reboot";
    // Written raw, bypassing set(), so the file holds the full over-long value.
    quorbel::testing::writeFileBytes(directory_ / "config.ini", "[config]\nrun=on\npath=" + path + "\n");

    const ShutdownReport report = sequence_.run(settings_.load());

    EXPECT_TRUE(tasks_.commandLines().empty());
    EXPECT_EQ(report.task.kind, TaskOutcome::Kind::Refused);
    // The log gives the full length, kValueLimit + 8 bytes, rather than running a cut command
    // line.
    EXPECT_TRUE(log_.contains(Level::Error, "its command line is " + std::to_string(path.size()) +
                                                " bytes long; at most 10239 bytes are kept"));
    EXPECT_EQ(backend_.calls(), std::vector<Call>{Call::SchedulePowerOff});
}

TEST_F(ShutdownSequenceTest, ACommandLineOfExactlyTheLimitRuns) {
    // 9 + (kValueLimit - 10) + 1 bytes is exactly kValueLimit, the longest value that is kept and
    // run.
    const std::string path = "/bin/true" + std::string(settings::kValueLimit - 10, ' ') + "x";
    ASSERT_EQ(path.size(), settings::kValueLimit);
    set(settings::kRun, "on");
    set(settings::kPath, path);

    sequence_.run(settings_.load());

    EXPECT_EQ(tasks_.commandLines(), std::vector<std::string>{path});
}

// The two calls the trigger still makes, until it calls run(): the task's
// outcome reaches the shutdown that follows, once.
struct NoticeCase {
    const char* name;
    int year, month, day, hour, minute, second;
    const char* dateAndTime;
    friend void PrintTo(const NoticeCase& value, std::ostream* out) { *out << value.name; }
};

// Trailing zero fields are dropped: 8:00:00 ends at the hour and midnight shows the date alone,
// while 0:00:07 keeps the zero hour and minute in front of the seconds.
const NoticeCase kNoticeCases[] = {
    {"HoursMinutesSeconds", 2016, 3, 22, 19, 51, 26, "2016年3月22日19时51分26秒"},
    {"HourOnly", 2017, 1, 1, 8, 0, 0, "2017年1月1日8时"},
    {"Midnight", 2017, 12, 31, 0, 0, 0, "2017年12月31日"},
    {"HoursMinutes", 2020, 10, 5, 10, 5, 0, "2020年10月5日10时5分"},
    {"SecondsAfterMidnight", 2021, 6, 9, 0, 0, 7, "2021年6月9日0时0分7秒"},
};

#ifdef _WIN32
// _putenv_s with an empty value removes the variable on Windows.
int setZone(const char* zone) { return ::_putenv_s("TZ", zone); }
void unsetZone() { ::_putenv_s("TZ", ""); }
void readZone() { ::_tzset(); }
// Reads the fields as UTC, not local time.
std::time_t fromUniversalTime(std::tm& time) { return ::_mkgmtime(&time); }
#else
int setZone(const char* zone) { return ::setenv("TZ", zone, 1); }
void unsetZone() { ::unsetenv("TZ"); }
void readZone() { ::tzset(); }
std::time_t fromUniversalTime(std::tm& time) { return ::timegm(&time); }
#endif

class ShutdownNoticeTest : public ::testing::TestWithParam<NoticeCase> {
protected:
    // Forces TZ to UTC so local time equals UTC for every case, and saves the value to restore
    // later.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        if (zone) savedZone_ = zone;
        ASSERT_EQ(setZone("UTC"), 0);
        // The C library reads TZ only when tzset is called, so the change takes effect here.
        readZone();
    }
    void TearDown() override {
        // Restores TZ as it was, or removes it if it was not set, then rereads it.
        if (savedZone_)
            setZone(savedZone_->c_str());
        else
            unsetZone();
        readZone();
    }
    std::optional<std::string> savedZone_;
};

TEST_P(ShutdownNoticeTest, EndsWithTheLocalDateAndTime) {
    const NoticeCase& notice = GetParam();
    std::tm time{};
    time.tm_year = notice.year - 1900;
    time.tm_mon = notice.month - 1;
    time.tm_mday = notice.day;
    time.tm_hour = notice.hour;
    time.tm_min = notice.minute;
    time.tm_sec = notice.second;
    const std::string expected = std::string(kNoticePrefix) + notice.dateAndTime;

    EXPECT_EQ(shutdownNotice(time), expected);
    // The same instant as a time point, 999 ms later: a case at 26 s still shows 26, so fractions
    // of a second are dropped, not rounded up.
    EXPECT_EQ(shutdownNotice(std::chrono::system_clock::from_time_t(fromUniversalTime(time)) + 999ms), expected);
}

INSTANTIATE_TEST_SUITE_P(Times, ShutdownNoticeTest, ::testing::ValuesIn(kNoticeCases),
                         [](const ::testing::TestParamInfo<NoticeCase>& instance) { return instance.param.name; });

}  // namespace
}  // namespace quorbel
