// The real program, end to end: it probes two hosts in network namespaces
// of the test's own and, when the trigger is met, runs the operator's task
// and asks a mock logind on a private bus to power off. Nothing here can
// reach the machine's own network or system bus.

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hostdata/host_list_file.h"
#include "hostdata/host_table.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/mock_logind.h"
#include "tests/support/network_namespace.h"
#include "tests/support/private_system_bus.h"
#include "tests/support/running_program.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/two_host_network.h"

// The POSIX process environment, which programEnvironment walks so that the program inherits the
// test's own variables.
extern char** environ;

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::DBusMock;
using testing::MockCall;
using testing::PrivateSystemBus;
using testing::ProgramLaunch;
using testing::RawSockets;
using testing::RunningProgram;
using testing::TemporaryDirectory;
using testing::TwoHostNetwork;
using testing::VethNetwork;
using Host = TwoHostNetwork::Host;
using LinePredicate = RunningProgram::LinePredicate;

// The probe period handed to the program through QUORBEL_TEST_PERIOD_MS, and the unit most waits
// below scale from: kMissTimeout is 4 × 800 = 3200 ms, which is four rounds for a miss to show.
constexpr auto kPeriod = 800ms;
// The per-probe timeout handed to the program through QUORBEL_TEST_TIMEOUT_MS; at 400 ms it is
// half a period, so a probe to a cut host ends within its round.
constexpr int kTimeoutMs = 400;
// Qt's start-up under the sanitizers, plus the first tick.
constexpr auto kFirstAnswerTimeout = 30s;
// Each miss needs a probe to time out inside one round, so four rounds leave room for one more
// missed row to appear after the previous one.
constexpr auto kMissTimeout = 4 * kPeriod;
// How long waitForShutdownRequest polls the mock; it must cover the task's one-second sleep plus
// the time the program takes to react once the task ends.
constexpr auto kShutdownTimeout = 10s;
// Long enough for several timed rounds, had any been started.
constexpr auto kQuietWatch = 4 * kPeriod;
// The gap expected between the time in ScheduleShutdown's second argument and the moment the test
// first saw the call.
constexpr auto kShutdownDelay = 15s;

// The first SetWallMessage argument is matched only by this prefix, because the notice carries
// more text after it.
constexpr const char* kNoticeStart = "检测到断网，15秒后将关机！--Halvix：";
// Status lines beginning with this text are counted: after a fire exactly one is expected, and
// otherwise none.
constexpr const char* kFiredStatus = "status 已触发关机";
constexpr const char* kProbingImpossibleStatus = "status 本机无法发送探测";
constexpr const char* kHostListDamagedStatus = "status 主机列表文件已损坏";

// The task script writes files with these names into the test directory, each holding a nanosecond
// timestamp; task-finished existing means the script has ended.
constexpr const char* kTaskStarted = "task-started";
constexpr const char* kTaskFinished = "task-finished";

// One "row <index> <state>|<name>|<address>|<response>|<count>" line.
struct TraceRow {
    int index = -1;
    int state = -1;
    std::string name;
    std::string address;
    std::string response;
    std::string count;
};

// Reads "row", two integers, a '|' directly after the state, then name, address and response each
// up to the next '|', and the rest of the line as count. For example, "row 1 1|B|x|-|2" gives
// index 1, state 1, response "-" and count "2"; any other shape gives nullopt.
std::optional<TraceRow> parseRow(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    TraceRow row;
    char separator = 0;
    // get() takes the very next character, so a space between the state and the bar rejects the
    // line.
    if (!(in >> word) || word != "row" || !(in >> row.index >> row.state) || !in.get(separator) || separator != '|')
        return std::nullopt;
    for (std::string* field : {&row.name, &row.address, &row.response})
        if (!std::getline(in, *field, '|')) return std::nullopt;
    // The result is not checked: a line that ends right after the third bar is valid, and getline
    // then leaves count empty, which expectNeverMissed relies on.
    std::getline(in, row.count);
    return row;
}

// The row index follows the order in which prepareProgramDirectory lists the hosts in db.kdb: A
// first, then B.
int rowIndexOf(Host host) { return host == Host::A ? 0 : 1; }
// These names are written into db.kdb, and expectNeverMissed expects them back in each row's name
// field.
const char* nameOf(Host host) { return host == Host::A ? "主机A" : "主机B"; }

// Gives nullopt both for lines that are not rows and for rows that belong to the other host.
std::optional<TraceRow> rowOf(Host host, const std::string& line) {
    std::optional<TraceRow> row = parseRow(line);
    if (!row || row->index != rowIndexOf(host)) return std::nullopt;
    return row;
}

// True only for one or more digits followed by "ms": "12ms" passes, while "ms", "-", "" and
// "1.5ms" fail.
bool isElapsedTime(const std::string& response) {
    return response.size() > 2 && response.ends_with("ms") &&
           std::all_of(response.begin(), response.end() - 2, [](char c) { return c >= '0' && c <= '9'; });
}

// A successful probe: state 0 and a response showing an elapsed time.
LinePredicate answered(Host host) {
    return [host](const std::string& line) {
        const std::optional<TraceRow> row = rowOf(host, line);
        return row && row->state == 0 && isElapsedTime(row->response);
    };
}

// Matches only the exact count, so waiting for "2" skips rows that still show "1".
LinePredicate missedWithCount(Host host, const std::string& count) {
    return [host, count](const std::string& line) {
        const std::optional<TraceRow> row = rowOf(host, line);
        return row && row->state == 1 && row->response == "-" && row->count == count;
    };
}

LinePredicate startsWith(const std::string& prefix) {
    return [prefix](const std::string& line) { return line.starts_with(prefix); };
}

// The wall-clock microseconds that expectOneShutdownAfterTheTask compares with the time argument
// of ScheduleShutdown.
std::int64_t microsecondsSinceEpoch(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
}

// The environment the program gets: the test's own, with both bus addresses
// pointing at the private bus, a runtime directory of the test's own, and
// the test timing switched on.
std::vector<std::string> programEnvironment(const std::string& busAddress,
                                            const std::filesystem::path& runtimeDirectory) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Inherited entries with these prefixes are dropped so the values appended below are the
        // only ones of their kind, leaving no duplicate variable whose winning copy would depend
        // on lookup order.
        if (text.starts_with("DBUS_") || text.starts_with("QUORBEL_") || text.starts_with("QT_QPA_PLATFORM=") ||
            text.starts_with("XDG_RUNTIME_DIR="))
            continue;
        result.push_back(text);
    }
    result.push_back("XDG_RUNTIME_DIR=" + runtimeDirectory.string());
    result.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress);
    // The session bus points at the private bus too, so whichever bus the program connects to
    // reaches the mock.
    result.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    // The offscreen platform lets the program start without a display.
    result.push_back("QT_QPA_PLATFORM=offscreen");
    // Turns on the "row" and "status" lines that every predicate here parses.
    result.push_back("QUORBEL_TEST_STATE_TRACE=1");
    result.push_back("QUORBEL_TEST_PERIOD_MS=" + std::to_string(kPeriod.count()));
    result.push_back("QUORBEL_TEST_TIMEOUT_MS=" + std::to_string(kTimeoutMs));
    return result;
}

// What the test saw when the power-off request first reached the mock.
struct ShutdownSighting {
    // Taken from system_clock rather than steady_clock, because it is compared with an absolute
    // wall-clock time in the ScheduleShutdown call.
    std::chrono::system_clock::time_point seenAt;
    // Whether task-finished existed at the moment the call was first seen, not when the checks run
    // later.
    bool taskHadFinished = false;
};

class ProgramEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef QUORBEL_PROGRAM_HAS_TEST_HOOKS
        GTEST_SKIP() << "the program was built without QUORBEL_TEST_TIMING, so it has no state trace";
#endif
        // These checks come before anything is built, so a machine without veth support or the
        // mock's dependencies skips the test instead of failing it.
        if (auto reason = VethNetwork::unavailableReason()) GTEST_SKIP() << *reason;
        if (auto reason = testing::mockLogindUnavailableReason()) GTEST_SKIP() << *reason;

        network_ = std::make_unique<TwoHostNetwork>();
        ASSERT_TRUE(network_->ready()) << network_->failures();
        // From here on a missing bus is a failure, never a reason to run
        // the program without one.
        try {
            bus_ = std::make_unique<PrivateSystemBus>();
            logind_ = testing::startMockLogind(*bus_);
        } catch (const std::exception& error) {
            FAIL() << "cannot set up the private system bus with a mock logind: " << error.what();
        }
        ASSERT_NO_FATAL_FAILURE(prepareProgramDirectory());
    }

    void TearDown() override {
        // No program means setup was skipped or failed, or a test already stopped and reset it
        // itself, so there is nothing to check.
        if (!program_) return;
        // This is checked before stop(), which would end the program anyway; a program that exited
        // on its own is a failure.
        EXPECT_TRUE(program_->isRunning()) << "the program ended on its own\n" << diagnostics();
        program_->stop();
        // The error log is read only after stop(), so reports written at exit, such as
        // LeakSanitizer's, are included.
        const std::string errors = testing::readFileBytes(errorLog());
        for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
            EXPECT_EQ(errors.find(report), std::string::npos) << errors;
        if (HasFailure()) std::cerr << "the program's whole output:\n" << diagnostics();
    }

    void prepareProgramDirectory() {
        // The program runs from its own copy in the test directory, the same directory that holds
        // the config.ini, db.kdb and task.sh written for it.
        std::filesystem::copy_file(QUORBEL_PROGRAM_PATH, directory_ / "quorbel");
        std::filesystem::create_directory(runtimeDirectory());
        // The runtime directory gets owner-only permissions (0700); the read-only test shows that
        // the program places its lock there.
        std::filesystem::permissions(runtimeDirectory(), std::filesystem::perms::owner_all);

        testing::writeHosts(directory_ / "db.kdb", {{nameOf(Host::A), TwoHostNetwork::address(Host::A)},
                                                    {nameOf(Host::B), TwoHostNetwork::address(Host::B)}});

        // The operator's task: a mark, a second's work, another mark.
        std::string script = "#!/bin/sh\n";
        // The markers are written in order, started then finished, with a one-second sleep between
        // them; comparing pointers with kTaskFinished works because marker iterates over these
        // same constants.
        for (const char* marker : {kTaskStarted, kTaskFinished}) {
            if (marker == kTaskFinished) script += "sleep 1\n";
            const std::string path = (directory_ / marker).string();
            // The timestamp goes into a ".part" file that is then renamed, so a reader sees either
            // no file or a complete number, never a partly written one.
            script += "date +%s%N > '" + path + ".part' && mv '" + path + ".part' '" + path + "'\n";
        }
        testing::writeFileBytes(taskPath(), script);
        // owner_all makes the script executable by its owner.
        std::filesystem::permissions(taskPath(), std::filesystem::perms::owner_all);
    }

    // Each test writes the settings before starting the program. The rule is "any" or "all", and
    // count is the number of misses that meets it, as the tests show, for example a fire at a
    // count of "2" when count is 2.
    void writeSettings(const std::string& rule, int count) {
        testing::writeFileBytes(directory_ / "config.ini",
                                "[config]\nshutdownBy=" + rule + "\ncount=" + std::to_string(count) +
                                    "\nrun=on\npath=" + taskPath().string() + "\nshutdownType=1\n");
    }

    // The program in the test's network, on the private bus. Its state
    // directory is the test's own: a service running on this machine must
    // not turn it into a view of that service.
    ProgramLaunch programLaunch(const std::filesystem::path& errorLogPath) const {
        ProgramLaunch launch;
        launch.executable = directory_ / "quorbel";
        // The state directory is inside the test directory, so the program never looks at any
        // other state directory on this machine.
        launch.arguments = {"--state-dir", (directory_ / "no-service").string()};
        launch.workingDirectory = directory_.path();
        launch.environment = programEnvironment(bus_->address(), runtimeDirectory());
        // The program runs inside the client namespace of the two-host network.
        launch.network = &network_->client();
        launch.errorLog = errorLogPath;
        return launch;
    }

    void start(RawSockets rawSockets) {
        // This refuses to launch unless the private bus exists and has a socket path address.
        ASSERT_TRUE(bus_ && bus_->address().starts_with("unix:path="))
            << "the program never starts without the private bus";
        ProgramLaunch launch = programLaunch(errorLog());
        launch.rawSockets = rawSockets;
        std::string failure;
        program_ = RunningProgram::start(launch, failure);
        ASSERT_TRUE(program_) << failure;
    }

    // The index of the first line at or after `from` that `matches`.
    ::testing::AssertionResult waitFor(const std::string& what, const LinePredicate& matches,
                                       std::chrono::milliseconds timeout, std::size_t& index, std::size_t from = 0) {
        // index is set only on success. Callers pass an earlier match as `from`, so the lines must
        // appear in that order.
        if (const std::optional<std::size_t> found = program_->waitForLine(from, matches, timeout)) {
            index = *found;
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no line showing " << what << " within " << timeout.count() << " ms\n"
                                             << diagnostics();
    }

    // Polls the mock, reading the program's output meanwhile, until the
    // power-off request arrives.
    std::optional<ShutdownSighting> waitForShutdownRequest() {
        // The deadline is on steady_clock, so a change to the wall clock cannot stretch or cut the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + kShutdownTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Any ScheduleShutdown call counts. seenAt is taken when the call is found, so it may
            // trail the real call by up to one 50 ms read plus the poll.
            for (const MockCall& call : logind_->calls()) {
                if (call.method != "ScheduleShutdown") continue;
                ShutdownSighting sighting;
                sighting.seenAt = std::chrono::system_clock::now();
                sighting.taskHadFinished = std::filesystem::exists(directory_ / kTaskFinished);
                return sighting;
            }
            // Reading between polls keeps the program's output drained and recorded while the test
            // waits.
            program_->readFor(50ms);
        }
        return std::nullopt;
    }

    // One notice, then one power-off 15 s ahead, asked for only after the task ended.
    void expectOneShutdownAfterTheTask(const ShutdownSighting& sighting) {
        EXPECT_TRUE(sighting.taskHadFinished) << "the power-off was asked for before the task ended";
        const std::vector<MockCall> calls = logind_->calls();
        // Exactly two calls must reach the mock: the notice, then the power-off. A repeated
        // request or an extra call fails here.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].method, "SetWallMessage");
        ASSERT_EQ(calls[0].arguments.size(), 2u);
        EXPECT_TRUE(calls[0].arguments[0].starts_with(kNoticeStart)) << calls[0].arguments[0];
        EXPECT_EQ(calls[0].arguments[1], "true");
        EXPECT_EQ(calls[1].method, "ScheduleShutdown");
        ASSERT_EQ(calls[1].arguments.size(), 2u);
        EXPECT_EQ(calls[1].arguments[0], "poweroff");

        const std::int64_t when = std::stoll(calls[1].arguments[1]);
        const std::int64_t seen = microsecondsSinceEpoch(sighting.seenAt);
        const std::int64_t delay = std::chrono::microseconds(kShutdownDelay).count();
        // The window is 12 s < when − seen ≤ 15.5 s. The lower side is looser because seen trails
        // the call itself.
        EXPECT_GT(when - seen, delay - 3'000'000) << "the power-off is not about 15 s ahead";
        EXPECT_LE(when - seen, delay + 500'000) << "the power-off is not about 15 s ahead";

        // The files hold nanoseconds, and dividing by 1000 gives microseconds, the unit of `when`.
        const std::int64_t started = std::stoll(testing::readFileBytes(directory_ / kTaskStarted)) / 1000;
        const std::int64_t finished = std::stoll(testing::readFileBytes(directory_ / kTaskFinished)) / 1000;
        EXPECT_GE(finished - started, 1'000'000) << "the task did not take its second";
        // when − delay is the moment the program counted the 15 s from; it must not come before
        // finished, so `when` must be at least finished + 15,000,000.
        EXPECT_GE(when - delay, finished) << "the shutdown was timed from before the task's end";
    }

    // Every line about `host` from `from` on, as rows.
    std::vector<TraceRow> rowsOf(Host host, std::size_t from = 0) const {
        std::vector<TraceRow> rows;
        const std::vector<std::string>& lines = program_->lines();
        for (std::size_t index = from; index < lines.size(); ++index)
            if (std::optional<TraceRow> row = rowOf(host, lines[index])) rows.push_back(*row);
        return rows;
    }

    // The failure counts the host's row showed, in order, without repeats.
    std::vector<std::string> countsShown(Host host) const {
        std::vector<std::string> counts;
        for (const TraceRow& row : rowsOf(host))
            if (!row.count.empty() && (counts.empty() || counts.back() != row.count)) counts.push_back(row.count);
        return counts;
    }

    // Every row of the host must carry its own name, never state 1, and an empty count.
    void expectNeverMissed(Host host) const {
        for (const TraceRow& row : rowsOf(host)) {
            EXPECT_EQ(row.name, nameOf(host));
            EXPECT_NE(row.state, 1) << nameOf(host) << " was shown as missed";
            EXPECT_EQ(row.count, "") << nameOf(host) << "'s failure count was touched";
        }
    }

    std::size_t countLines(const LinePredicate& matches) const {
        const std::vector<std::string>& lines = program_->lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), matches));
    }

    std::filesystem::path taskPath() const { return directory_ / "task.sh"; }
    std::filesystem::path errorLog() const { return directory_ / "stderr.log"; }
    std::filesystem::path runtimeDirectory() const { return directory_ / "runtime"; }

    std::string diagnostics() const {
        std::string text = "--- standard output:\n";
        if (program_)
            for (const std::string& line : program_->lines()) text += line + "\n";
        return text + "--- standard error:\n" + testing::readFileBytes(errorLog());
    }

    // Members are destroyed in reverse order, so program_ goes first, before the mock, the bus,
    // the network and finally the directory it runs in.
    TemporaryDirectory directory_;
    std::unique_ptr<TwoHostNetwork> network_;
    std::unique_ptr<PrivateSystemBus> bus_;
    std::unique_ptr<DBusMock> logind_;
    std::unique_ptr<RunningProgram> program_;
};

TEST_F(ProgramEndToEndTest, AnyHostRuleRunsTheTaskThenSchedulesOnePowerOff) {
    // With "any" and 2, one host missing twice meets the rule.
    writeSettings("any", 2);
    ASSERT_NO_FATAL_FAILURE(start(RawSockets::Allowed));
    std::size_t line = 0;
    ASSERT_TRUE(waitFor("host A answering", answered(Host::A), kFirstAnswerTimeout, line));
    ASSERT_TRUE(waitFor("host B answering", answered(Host::B), kFirstAnswerTimeout, line));

    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();
    // Only lines after the cut are searched, so nothing read before the link went down can match.
    const std::size_t cut = program_->lines().size();
    std::size_t firstMiss = 0;
    std::size_t fired = 0;
    ASSERT_TRUE(waitFor("host A missed once", missedWithCount(Host::A, "1"), kMissTimeout, firstMiss, cut));
    // fired is the index of the line where the rule was met; the checks below look only at the
    // lines after it.
    ASSERT_TRUE(waitFor("host A missed twice", missedWithCount(Host::A, "2"), kMissTimeout, fired, firstMiss));

    const std::optional<ShutdownSighting> sighting = waitForShutdownRequest();
    ASSERT_TRUE(sighting) << "no ScheduleShutdown reached the mock\n" << diagnostics();
    // The test keeps reading for several more periods, so any probe or round started after the
    // fire would show up.
    program_->readFor(kQuietWatch);

    expectOneShutdownAfterTheTask(*sighting);
    EXPECT_EQ(countsShown(Host::A), (std::vector<std::string>{"1", "2"}));
    expectNeverMissed(Host::B);
    EXPECT_TRUE(rowsOf(Host::A, fired + 1).empty()) << "host A was probed after the fire";
    EXPECT_TRUE(rowsOf(Host::B, fired + 1).empty()) << "a timed round started after the fire";
    EXPECT_EQ(countLines(startsWith(kFiredStatus)), 1u);
}

TEST_F(ProgramEndToEndTest, AllHostsRuleWaitsForTheLastHost) {
    // With "all", both hosts must reach 2 misses before anything fires.
    writeSettings("all", 2);
    ASSERT_NO_FATAL_FAILURE(start(RawSockets::Allowed));
    std::size_t line = 0;
    ASSERT_TRUE(waitFor("host A answering", answered(Host::A), kFirstAnswerTimeout, line));
    ASSERT_TRUE(waitFor("host B answering", answered(Host::B), kFirstAnswerTimeout, line));

    // A alone reaching the limit, and going past it, fires nothing.
    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();
    // Reaching a count of 2 needs two misses after the cut, hence twice the single-miss wait.
    ASSERT_TRUE(waitFor("host A missed twice", missedWithCount(Host::A, "2"), 2 * kMissTimeout, line));
    // The search starts from the count-2 line, so this shows A going past the limit while the rule
    // stays unmet.
    ASSERT_TRUE(waitFor("host A missed four times", missedWithCount(Host::A, "4"), 2 * kMissTimeout, line, line));
    EXPECT_TRUE(logind_->calls().empty());
    EXPECT_EQ(countLines(startsWith(kFiredStatus)), 0u);
    EXPECT_FALSE(std::filesystem::exists(directory_ / kTaskStarted)) << "the task ran before the rule was met";
    expectNeverMissed(Host::B);

    ASSERT_TRUE(network_->cutLink(Host::B)) << network_->failures();
    std::size_t fired = 0;
    ASSERT_TRUE(waitFor("host B missed once", missedWithCount(Host::B, "1"), kMissTimeout, line, line));
    ASSERT_TRUE(waitFor("host B missed twice", missedWithCount(Host::B, "2"), kMissTimeout, fired, line));

    const std::optional<ShutdownSighting> sighting = waitForShutdownRequest();
    ASSERT_TRUE(sighting) << "no ScheduleShutdown reached the mock\n" << diagnostics();
    program_->readFor(kQuietWatch);

    expectOneShutdownAfterTheTask(*sighting);
    EXPECT_EQ(countsShown(Host::B), (std::vector<std::string>{"1", "2"}));
    // Only A's probe of the round that fired may still come in.
    EXPECT_TRUE(rowsOf(Host::B, fired + 1).empty()) << "a timed round started after the fire";
    // A was probed in the same round as B's second miss, so one of A's rows may arrive after the
    // fire line.
    EXPECT_LE(rowsOf(Host::A, fired + 1).size(), 1u) << "a timed round started after the fire";
    EXPECT_EQ(countLines(startsWith(kFiredStatus)), 1u);
}

TEST_F(ProgramEndToEndTest, AZeroFilledHostListNeverLeadsToAShutdown) {
    // What a power cut during a write can leave; the first round once took
    // its empty rows for silent hosts and powered off.
    testing::writeFileBytes(directory_ / "db.kdb", std::string(8192, '\0'));
    // With "any" and 1, a single silent host would fire, so no shutdown here means the empty rows
    // are not taken as hosts.
    writeSettings("any", 1);
    ASSERT_NO_FATAL_FAILURE(start(RawSockets::Allowed));

    std::size_t line = 0;
    ASSERT_TRUE(waitFor("the damage", startsWith(kHostListDamagedStatus), kFirstAnswerTimeout, line));
    // The damage line must also contain this fixed text.
    EXPECT_NE(program_->lines()[line].find("在第 0 字节处损坏"), std::string::npos) << program_->lines()[line];
    // Two rounds and more.
    program_->readFor(3 * kPeriod);

    EXPECT_TRUE(logind_->calls().empty());
    // No row lines at all means no host was taken from the damaged list.
    EXPECT_EQ(countLines(startsWith("row ")), 0u);
    EXPECT_EQ(countLines(startsWith(kFiredStatus)), 0u);
    EXPECT_FALSE(std::filesystem::exists(directory_ / kTaskStarted));
    // The file must stay byte for byte as written: the program neither rewrote nor cleared it.
    EXPECT_EQ(testing::readFileBytes(directory_ / "db.kdb"), std::string(8192, '\0'));
}

TEST_F(ProgramEndToEndTest, RefusedIcmpSocketsCountNothingAndSayWhy) {
    // Ping sockets refused to every group, and no CAP_NET_RAW for raw ones.
    ASSERT_TRUE(network_->client().setSysctl("net.ipv4.ping_group_range", "1 0")) << network_->failures();
    writeSettings("any", 1);
    ASSERT_NO_FATAL_FAILURE(start(RawSockets::Refused));

    std::size_t line = 0;
    ASSERT_TRUE(waitFor("why probing is impossible", startsWith(kProbingImpossibleStatus), kFirstAnswerTimeout, line));
    const std::string& status = program_->lines()[line];
    EXPECT_NE(status.find("无法打开 ICMP 套接字"), std::string::npos) << status;
    EXPECT_NE(status.find("CAP_NET_RAW"), std::string::npos) << status;
    program_->readFor(kQuietWatch);

    for (const Host host : {Host::A, Host::B}) {
        const std::vector<TraceRow> rows = rowsOf(host);
        EXPECT_FALSE(rows.empty());
        for (const TraceRow& row : rows) {
            // Unprobeable hosts show state 2 with no response and no count, unlike a miss (state
            // 1, "-", a count).
            EXPECT_EQ(row.state, 2) << nameOf(host);
            EXPECT_EQ(row.response, "") << nameOf(host);
            EXPECT_EQ(row.count, "") << nameOf(host);
        }
    }
    EXPECT_TRUE(logind_->calls().empty());
    EXPECT_EQ(countLines(startsWith(kFiredStatus)), 0u);
    EXPECT_FALSE(std::filesystem::exists(directory_ / kTaskStarted));
}

TEST_F(ProgramEndToEndTest, ASecondProgramOnTheSameFilesRefusesAndTheFirstGoesOn) {
    writeSettings("any", 2);
    ASSERT_NO_FATAL_FAILURE(start(RawSockets::Allowed));
    std::size_t line = 0;
    ASSERT_TRUE(waitFor("host A answering", answered(Host::A), kFirstAnswerTimeout, line));

    const ProgramLaunch launch = programLaunch(directory_ / "second-stderr.log");
    std::string failure;
    std::unique_ptr<RunningProgram> second = RunningProgram::start(launch, failure);
    ASSERT_TRUE(second) << failure;
    // nullopt means the second program was still running when the wait ended.
    const std::optional<int> exitCode = second->waitForExit(kFirstAnswerTimeout);
    const std::string secondErrors = testing::readFileBytes(launch.errorLog);
    ASSERT_TRUE(exitCode) << "the second program did not end\n" << secondErrors;
    EXPECT_EQ(*exitCode, 1) << secondErrors;
    // The refusal must name the first program's pid.
    const std::string holder = "is monitored by quorbel (pid " + std::to_string(program_->pid()) + ", since ";
    EXPECT_NE(secondErrors.find(holder), std::string::npos) << secondErrors;
    for (const std::string& output : second->lines())
        EXPECT_FALSE(output.starts_with("row ")) << "the second program monitored: " << output;

    // The first keeps monitoring.
    const std::size_t after = program_->lines().size();
    EXPECT_TRUE(waitFor("host A answering again", answered(Host::A), 4 * kPeriod, line, after));
    EXPECT_TRUE(logind_->calls().empty());
}

// The program with its config.ini and db.kdb in a folder it cannot write
// said it could not lock them and ended: the machine was not protected.
TEST_F(ProgramEndToEndTest, AFolderThatCannotBeWrittenIsStillMonitored) {
    // A count of 100 keeps the rule from being met while this test runs.
    writeSettings("any", 100);
    const std::filesystem::path folder = directory_ / "read-only";
    std::filesystem::create_directory(folder);
    for (const char* file : {"quorbel", "config.ini", "db.kdb"})
        std::filesystem::copy_file(directory_ / file, folder / file);
    auto launchIn = [&](const std::filesystem::path& errors) {
        ProgramLaunch launch = programLaunch(errors);
        launch.executable = folder / "quorbel";
        launch.workingDirectory = folder;
        // The launcher makes the folder read-only for the program, so nothing can be created
        // beside its files.
        launch.readOnlyDirectories = {folder};
        return launch;
    };
    std::string failure;
    program_ = RunningProgram::start(launchIn(errorLog()), failure);
    ASSERT_TRUE(program_) << failure;
    std::size_t line = 0;
    ASSERT_TRUE(waitFor("host A answering", answered(Host::A), kFirstAnswerTimeout, line));
    const std::string errors = testing::readFileBytes(errorLog());
    // The program must report that its lock sits in the runtime directory, under a name starting
    // with "quorbel-".
    EXPECT_NE(errors.find("the lock of these files is \"" + runtimeDirectory().string() + "/quorbel-"),
              std::string::npos)
        << errors;
    // No lock file was created in the read-only folder itself.
    EXPECT_FALSE(std::filesystem::exists(folder / ".quorbel.lock"));

    // The lock in the runtime folder still keeps a second program off.
    const ProgramLaunch second = launchIn(directory_ / "second-stderr.log");
    std::unique_ptr<RunningProgram> refused = RunningProgram::start(second, failure);
    ASSERT_TRUE(refused) << failure;
    const std::optional<int> exitCode = refused->waitForExit(kFirstAnswerTimeout);
    const std::string secondErrors = testing::readFileBytes(second.errorLog);
    ASSERT_TRUE(exitCode) << "the second program did not end\n" << secondErrors;
    EXPECT_EQ(*exitCode, 1) << secondErrors;
    EXPECT_NE(secondErrors.find("is monitored by quorbel (pid " + std::to_string(program_->pid()) + ", since "),
              std::string::npos)
        << secondErrors;
}

// Who starts the program in a fresh folder: root, as the README's first
// command does, or an unprivileged user.
struct Newcomer {
    std::string name;
    // No value means the program runs as the test's own user, which the struct treats as root.
    std::optional<std::pair<uid_t, gid_t>> user;  // nothing: the test's own, root
};

std::vector<Newcomer> newcomers() {
    std::vector<Newcomer> who{{"root", std::nullopt}};
    // The unprivileged run is added only when the passwd lookup finds "nobody"; otherwise it is
    // reported as skipped and the root run still goes ahead.
    if (const passwd* entry = ::getpwnam("nobody"))
        who.push_back({"nobody", std::pair<uid_t, gid_t>{entry->pw_uid, entry->pw_gid}});
    else
        std::cout << "[ SKIPPED  ] the run as an unprivileged user: this system has no user \"nobody\"\n";
    return who;
}

// A fresh clone has no config.ini: as root the program refused the missing
// file as one it could not trust, and ended, the machine unwatched. Run as
// a newcomer runs it, with --dry-run, it monitors on the defaults and its
// status bar tells of no problem.
TEST_F(ProgramEndToEndTest, ANewcomerInAFreshFolderIsMonitoredOnTheDefaults) {
    // As Debian lets every user send echoes through ICMP sockets.
    ASSERT_TRUE(network_->client().setSysctl("net.ipv4.ping_group_range", "0 2147483647")) << network_->failures();
    // others_exec lets the unprivileged user pass through the test directory to reach its own
    // folders.
    std::filesystem::permissions(directory_.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    for (const Newcomer& newcomer : newcomers()) {
        SCOPED_TRACE("run as " + newcomer.name);
        const std::filesystem::path folder = directory_ / ("fresh-" + newcomer.name);
        const std::filesystem::path runtime = directory_ / ("runtime-" + newcomer.name);
        std::filesystem::create_directory(folder);
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        std::filesystem::copy_file(QUORBEL_PROGRAM_PATH, folder / "quorbel");
        // The one host a newcomer lists first; no config.ini.
        testing::writeHosts(folder / "db.kdb", {{nameOf(Host::A), TwoHostNetwork::address(Host::A)}});
        if (newcomer.user) {
            // The folder, runtime directory, binary and db.kdb are handed to the user; no
            // config.ini exists, so the program runs on its defaults.
            for (const std::filesystem::path& path : {folder, runtime, folder / "quorbel", folder / "db.kdb"})
                ASSERT_EQ(::chown(path.c_str(), newcomer.user->first, newcomer.user->second), 0) << path;
        }

        ProgramLaunch launch = programLaunch(directory_ / ("stderr-" + newcomer.name + ".log"));
        launch.executable = folder / "quorbel";
        launch.workingDirectory = folder;
        // --dry-run comes before the state directory argument, and the test expects monitoring to
        // go on with no logind call.
        launch.arguments = {"--dry-run", "--state-dir", (directory_ / "no-service").string()};
        launch.environment = programEnvironment(bus_->address(), runtime);
        // HOME points into the fresh folder, so nothing in the test user's own home is used.
        launch.environment.push_back("HOME=" + folder.string());
        launch.user = newcomer.user;
        std::string failure;
        program_ = RunningProgram::start(launch, failure);
        ASSERT_TRUE(program_) << failure;

        std::size_t line = 0;
        const ::testing::AssertionResult monitoring =
            waitFor("host A answering", answered(Host::A), kFirstAnswerTimeout, line);
        const std::string errors = testing::readFileBytes(launch.errorLog);
        EXPECT_TRUE(monitoring) << errors;
        EXPECT_TRUE(program_->isRunning()) << errors;
        EXPECT_EQ(errors.find("not monitoring"), std::string::npos) << errors;
        for (const std::string& output : program_->lines())
            EXPECT_FALSE(output.starts_with("status ") && output != "status ")
                << "the status bar tells of a problem: " << output;
        EXPECT_TRUE(logind_->calls().empty());

        program_->stop();
        const std::string finalErrors = testing::readFileBytes(launch.errorLog);
        for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
            EXPECT_EQ(finalErrors.find(report), std::string::npos) << finalErrors;
        // Clearing the program lets the next loop pass start a new one, and makes TearDown return
        // early, since each pass has already stopped and checked its own program.
        program_.reset();
    }
}

}  // namespace
}  // namespace quorbel
