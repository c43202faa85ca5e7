// quorbeld itself, end to end: it probes two hosts in network namespaces of
// the test's own, tells a socket of the test's own what systemd would hear,
// and asks a mock logind on a private bus to power off. Nothing here can
// reach the machine's own network, system bus or service manager.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostdata/host_list_file.h"
#include "hostdata/host_table.h"
#include "tests/support/notify_socket.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/mock_logind.h"
#include "tests/support/network_namespace.h"
#include "tests/support/private_system_bus.h"
#include "tests/support/running_program.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/two_host_network.h"

// Runs the quorbeld binary end to end against a disposable world that the fixture builds for each
// test: a two-host network in namespaces, a private system bus with a mock logind, a notify
// socket, and a temporary directory holding the host list, a task script and the settings. Each
// test writes its settings first, then launches the daemon with an environment pointing at those
// pieces. It then drives the daemon by cutting links, sending signals, rewriting files or running
// quorbelctl. It watches three channels: the notify socket's messages, the daemon's standard error
// file and the calls the mock logind records. TearDown stops whatever was started and fails the
// test on any sanitizer report in stderr.log.
extern char** environ;

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::DBusMock;
using testing::MockCall;
using testing::NetworkNamespace;
using testing::PrivateSystemBus;
using testing::ProgramLaunch;
using testing::RunningProgram;
using testing::TemporaryDirectory;
using testing::TwoHostNetwork;
using testing::VethNetwork;
using Host = TwoHostNetwork::Host;

// The daemon's round period, handed to it through QUORBEL_TEST_PERIOD_MS; most waits below are
// counted in multiples of it.
constexpr auto kPeriod = 800ms;
// The probe timeout handed to the daemon, half the period, so a probe of a silent host ends well
// inside its round.
constexpr int kTimeoutMs = 400;
// Start-up under the sanitizers, plus the first rounds.
constexpr auto kStartTimeout = 20s;
// 6 × 800 ms = 4.8 s, several rounds: enough for a cut link to be seen and counted, or for a
// status to come round again.
constexpr auto kMissTimeout = 6 * kPeriod;
// Added to kMissTimeout when a fire must also run the task (which sleeps 1 s) and reach the mock
// logind.
constexpr auto kShutdownTimeout = 10s;
// How long a signalled or refusing daemon may take to exit before waitForExit gives up.
constexpr auto kExitTimeout = 10s;

// The marker the task script moves into place when it ends; its existence means the task ran to
// the end.
constexpr const char* kTaskFinished = "task-finished";

// The text is captured by value, so the predicate stays valid after the caller's string is gone.
std::function<bool(const std::string&)> containing(const std::string& text) {
    return [text](const std::string& message) { return message.find(text) != std::string::npos; };
}

// The count a "highest count N" status names, or -1.
int highestCount(const std::string& message) {
    // Reads the first match only: "... highest count 12 ..." gives 12, and a message with no such
    // phrase gives -1, which fails any EXPECT_GE against a count of 0 or more.
    std::smatch match;
    if (!std::regex_search(message, match, std::regex("highest count ([0-9]+)"))) return -1;
    return std::stoi(match[1]);
}

// Every value other than Host::A maps to B's name; these names are the ones written into the host
// list and looked for in logs, status and metrics.
const char* nameOf(Host host) { return host == Host::A ? "主机A" : "主机B"; }

// Each test gets a fresh fixture, so every network, bus, socket and file below belongs to that
// test alone.
class DaemonEndToEndTest : public ::testing::Test {
protected:
    // The skips come before anything is built, so a skipped test leaves no namespaces or bus
    // behind. SetUp writes no config.ini: each test must call writeSettings or write the file
    // itself before launching.
    void SetUp() override {
#ifndef QUORBEL_DAEMON_HAS_TEST_HOOKS
        // Without the hooks the daemon ignores the short period and timeout in the environment,
        // and every wait below would time out.
        GTEST_SKIP() << "quorbeld was built without QUORBEL_TEST_TIMING; its rounds would take 15 s";
#endif
        if (auto reason = VethNetwork::unavailableReason()) GTEST_SKIP() << *reason;
        if (auto reason = testing::mockLogindUnavailableReason()) GTEST_SKIP() << *reason;

        network_ = std::make_unique<TwoHostNetwork>();
        // A fatal failure here ends SetUp; TearDown still runs, which is why it and diagnostics
        // check each pointer before use.
        ASSERT_TRUE(network_->ready()) << network_->failures();
        try {
            // The mock logind lives on this bus, and the daemon is pointed at it through
            // DBUS_SYSTEM_BUS_ADDRESS, so its power-off requests go only to the mock.
            bus_ = std::make_unique<PrivateSystemBus>();
            logind_ = testing::startMockLogind(*bus_);
        } catch (const std::exception& error) {
            // FAIL returns from SetUp, so the test body does not run without a bus and a mock.
            FAIL() << "cannot set up the private system bus with a mock logind: " << error.what();
        }
        // Bound before any launch, so the daemon's first READY=1 is not lost.
        notify_ = std::make_unique<testing::NotifySocket>(directory_ / "notify");
        // A failed bind leaves errno set, and strerror turns it into the reason shown.
        ASSERT_TRUE(notify_->bound()) << std::strerror(errno);
        // Both hosts under their names at the addresses the network gives them; tests that change
        // the list call writeHostList or writeHosts again.
        writeHostList(
            {{nameOf(Host::A), TwoHostNetwork::address(Host::A)}, {nameOf(Host::B), TwoHostNetwork::address(Host::B)}});
        const std::string marker = (directory_ / kTaskFinished).string();
        // The task sleeps 1 s, then writes a timestamp to a ".part" file and renames it to the
        // marker, so the marker never exists half-written. The path is put inside single quotes in
        // the script, so the directory path must not contain a single quote.
        testing::writeFileBytes(taskPath(), "#!/bin/sh\nsleep 1\ndate +%s%N > '" + marker + ".part' && mv '" + marker +
                                                ".part' '" + marker + "'\n");
        // owner_all is 0700, which makes the script executable by the daemon running as the same
        // user.
        std::filesystem::permissions(taskPath(), std::filesystem::perms::owner_all);
    }

    // Stops the main and the second daemon, if started, before reading the log, so the file holds
    // everything each one wrote.
    void TearDown() override {
        // Pointers to the members, so a test that never set second_ (or failed before launch) is
        // simply skipped.
        for (auto* program : {&program_, &second_}) {
            if (!*program) continue;
            (*program)->stop();
        }
        // Only stderr.log is read here; each pattern is the start of an AddressSanitizer,
        // LeakSanitizer or UndefinedBehaviorSanitizer report.
        const std::string errors = testing::readFileBytes(errorLog());
        for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
            EXPECT_EQ(errors.find(report), std::string::npos) << errors;
        // HasFailure also counts failures from SetUp and from the test body's EXPECTs, so the
        // notifications and the log are printed for any failed test.
        if (HasFailure()) std::cerr << diagnostics();
    }

    // Replaces the whole list in db.kdb; the daemon sees a change only after a SIGHUP or a
    // quorbelctl command that tells it to reload.
    void writeHostList(const std::vector<std::pair<std::string, std::string>>& hosts) {
        testing::writeHosts(directory_ / "db.kdb", hosts);
    }

    // writeSettings("any", 2) writes
    // "[config]\nshutdownBy=any\ncount=2\nrun=on\npath=<dir>/task.sh\nshutdownType=1\n". The file
    // ends with a newline, so tests can append further "key=value" lines to it.
    void writeSettings(const std::string& rule, int count) {
        testing::writeFileBytes(directory_ / "config.ini",
                                "[config]\nshutdownBy=" + rule + "\ncount=" + std::to_string(count) +
                                    "\nrun=on\npath=" + taskPath().string() + "\nshutdownType=1\n");
    }

    // Starts from the test process's own environment, so PATH and sanitizer options carry over.
    std::vector<std::string> environment() const {
        std::vector<std::string> result;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            // Drops every variable that could point the daemon at the machine's own bus, systemd
            // notify socket or watchdog, or carry QUORBEL_ settings from the outside, before the
            // fixture's own are added below.
            if (text.starts_with("DBUS_") || text.starts_with("QUORBEL_") || text.starts_with("NOTIFY_SOCKET=") ||
                text.starts_with("WATCHDOG_") || text.starts_with("JOURNAL_STREAM="))
                continue;
            result.push_back(text);
        }
        // The private bus in place of the machine's system bus; launch checks that it is a
        // unix:path address.
        result.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address());
        result.push_back("NOTIFY_SOCKET=" + notify_->path().string());
        // 60 000 000 µs is 60 s, far longer than any test, so the heartbeats can be checked
        // without a missed one ending the service.
        result.push_back("WATCHDOG_USEC=60000000");
        result.push_back("QUORBEL_TEST_PERIOD_MS=" + std::to_string(kPeriod.count()));
        result.push_back("QUORBEL_TEST_TIMEOUT_MS=" + std::to_string(kTimeoutMs));
        return result;
    }

    // The options go after the fixture's own --config, --hosts and --state-dir, so a test can name
    // another host list or state directory after the defaults, as the umask test does.
    std::unique_ptr<RunningProgram> launch(std::vector<std::string> options, const std::filesystem::path& errors) {
        // An EXPECT rather than an ASSERT, since an ASSERT cannot return from a function with a
        // result; the launch is still attempted.
        EXPECT_TRUE(bus_ && bus_->address().starts_with("unix:path="))
            << "quorbeld never starts without the private bus";
        ProgramLaunch launch;
        launch.executable = QUORBEL_DAEMON_PATH;
        // The state in the test's own directory, never in the machine's /run.
        launch.arguments = {"--config",    (directory_ / "config.ini").string(),
                            "--hosts",     (directory_ / "db.kdb").string(),
                            "--state-dir", stateDirectory().string()};
        launch.arguments.insert(launch.arguments.end(), options.begin(), options.end());
        launch.workingDirectory = directory_.path();
        launch.environment = environment();
        // The daemon runs in the client namespace, the only place from which the two hosts are
        // reachable.
        launch.network = &network_->client();
        launch.errorLog = errors;
        std::string failure;
        // On failure start returns null and leaves the reason in failure; callers ASSERT on the
        // pointer.
        std::unique_ptr<RunningProgram> program = RunningProgram::start(launch, failure);
        EXPECT_TRUE(program) << failure;
        return program;
    }

    // Started, ready, and both hosts answering.
    void startAnswering(std::vector<std::string> options = {}) {
        program_ = launch(std::move(options), errorLog());
        ASSERT_TRUE(program_);
        ASSERT_TRUE(notify_->waitFor(0, containing("READY=1"), kStartTimeout)) << "quorbeld never became ready";
        ASSERT_TRUE(notify_->waitFor(0, containing("2/2 hosts answering"), kStartTimeout));
    }

    // Polls the error log, the service's own log when run by hand.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (loggedText().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // All of stderr.log, from the first daemon started with errorLog() onward.
    std::string loggedText() const { return testing::readFileBytes(errorLog()); }

    // Looks through every call the mock recorded since it started, so a call made before this wait
    // began also counts.
    bool waitForCall(const std::string& method, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // calls() is read afresh on each pass, so calls arriving during the wait are seen.
            for (const MockCall& call : logind_->calls())
                if (call.method == method) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // SIGTERM ends it with status 0, saying why.
    void expectCleanStop() {
        // An ASSERT, because waiting for the exit of a process that was never signalled would only
        // time out.
        ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
        EXPECT_EQ(program_->waitForExit(kExitTimeout), std::optional<int>(0));
        // Read from stderr.log, so tests whose current daemon writes elsewhere signal it
        // themselves.
        EXPECT_NE(loggedText().find("Monitoring stopped: received SIGTERM"), std::string::npos);
    }

    std::filesystem::path taskPath() const { return directory_ / "task.sh"; }
    std::filesystem::path errorLog() const { return directory_ / "stderr.log"; }
    // The default state directory, inside the test's directory; quorbelctl reads the daemon's
    // state.json there.
    std::filesystem::path stateDirectory() const { return directory_ / "run"; }
    // A command line of quorbelctl's words on this test's files.
    std::vector<std::string> withFiles(const std::vector<std::string>& words) const {
        std::vector<std::string> arguments{"--config",    (directory_ / "config.ini").string(),
                                           "--hosts",     (directory_ / "db.kdb").string(),
                                           "--state-dir", stateDirectory().string()};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return arguments;
    }

    // Printed by TearDown on failure: every notification in order, then the daemon's standard
    // error.
    std::string diagnostics() const {
        std::string text = "--- notifications:\n";
        if (notify_)
            for (const std::string& message : notify_->messages()) text += message + "\n";
        return text + "--- standard error:\n" + loggedText();
    }

    // Declared first, so it is destroyed last, after the programs, the socket, the mock and the
    // bus that used files inside it.
    TemporaryDirectory directory_;
    // Holds the client namespace the daemon runs in and lets tests cut and restore each host's
    // link.
    std::unique_ptr<TwoHostNetwork> network_;
    std::unique_ptr<PrivateSystemBus> bus_;
    // Records the methods the daemon called and can send a method of its own, as the cancel test
    // does.
    std::unique_ptr<DBusMock> logind_;
    std::unique_ptr<testing::NotifySocket> notify_;
    std::unique_ptr<RunningProgram> program_;
    // A second daemon, started only by tests that expect it to refuse and exit 1.
    std::unique_ptr<RunningProgram> second_;
};

// With rule "any" and limit 2, cutting A's link should fire after A's second miss, run the task,
// and only then ask logind to schedule the power-off.
TEST_F(DaemonEndToEndTest, ReadyThenAFireRunsTheTaskThenSchedulesThePowerOff) {
    writeSettings("any", 2);
    ASSERT_NO_FATAL_FAILURE(startAnswering());
    // Up to four periods for the first heartbeat after the ready status.
    EXPECT_TRUE(notify_->waitFor(0, containing("WATCHDOG=1"), 4 * kPeriod)) << "the heartbeat never reached systemd";

    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();
    // 4.8 s for the misses to reach the limit plus 10 s for the 1 s task and the request.
    ASSERT_TRUE(waitForCall("ScheduleShutdown", kMissTimeout + kShutdownTimeout))
        << "no ScheduleShutdown reached the mock";
    // Checked just after the call is seen: the marker already being there means the task ended
    // before the request was sent.
    EXPECT_TRUE(std::filesystem::exists(directory_ / kTaskFinished))
        << "the power-off was asked for before the task ended";
    EXPECT_NE(loggedText().find("Trigger fired: host \"主机A\""), std::string::npos);
    EXPECT_TRUE(notify_->waitFor(0, containing("STATUS=trigger fired"), 2s));
    // Kept with the data for the next boot to report.
    const std::filesystem::path record = directory_ / "last-power-off.json";
    // The record is polled for up to 5 s after the call, since it need not be on disk the moment
    // the call is made.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    // The record names the host whose silence fired the trigger.
    EXPECT_NE(testing::readFileBytes(record).find("\"host\":\"主机A\""), std::string::npos);
    // expectCleanStop still works after a fire, since the mock only records the request and the
    // daemon keeps running.
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
}

// Limit 1, so A's first miss fires; with --dry-run the task runs but nothing may reach logind.
TEST_F(DaemonEndToEndTest, ADryRunFiresAndRunsTheTaskButCallsNothing) {
    writeSettings("any", 1);
    ASSERT_NO_FATAL_FAILURE(startAnswering({"--dry-run"}));
    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();
    // The log line that stands in for the power-off request in a dry run.
    ASSERT_TRUE(waitForLog("dry run: would broadcast", kMissTimeout + kShutdownTimeout));
    EXPECT_TRUE(std::filesystem::exists(directory_ / kTaskFinished));
    // Time for a stray call to arrive, had one been made.
    std::this_thread::sleep_for(2 * kPeriod);
    EXPECT_TRUE(logind_->calls().empty());
    // A test never looks like a real shutdown in the log.
    for (const char* real : {"shutting down by", "shutdown request accepted"})
        EXPECT_EQ(loggedText().find(real), std::string::npos) << real;
    // Nor in the status: it said "accepted" of a request never made.
    EXPECT_TRUE(notify_->waitFor(0, containing("only logged, nothing was asked of the system"), 2s));
    // Every notification sent so far, including the statuses of the fire itself.
    for (const std::string& message : notify_->messages())
        EXPECT_EQ(message.find("accepted"), std::string::npos) << message;
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
}

// An administrator's `shutdown -c` within method 1's 15 s: the service sees
// the power-off gone, says so, and monitors again.
TEST_F(DaemonEndToEndTest, ACancelledPowerOffResumesMonitoring) {
    // Limit 2, as in the first test, so the fire follows A's second miss.
    writeSettings("any", 2);
    ASSERT_NO_FATAL_FAILURE(startAnswering());
    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();
    ASSERT_TRUE(waitForCall("ScheduleShutdown", kMissTimeout + kShutdownTimeout))
        << "no ScheduleShutdown reached the mock";
    // Restored before the cancel, so the rounds after monitoring resumes see both hosts and do not
    // fire again.
    ASSERT_TRUE(network_->restoreLink(Host::A)) << network_->failures();
    // Taken before the cancel, so the "2/2" below must come from a round after it and not from one
    // before the cut.
    const std::size_t before = notify_->messages().size();

    // The mock itself emits the cancellation, as an administrator's command would through logind.
    logind_->callMethod("CancelScheduledShutdown");

    EXPECT_TRUE(waitForLog("shutdown cancelled", 10s)) << "the cancel was not seen";
    EXPECT_TRUE(waitForLog("Monitoring resumed", 5s));
    EXPECT_TRUE(notify_->waitFor(before, containing("2/2 hosts answering"), kMissTimeout))
        << "no round after the cancel";
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
}

TEST_F(DaemonEndToEndTest, SighupReloadsTheHostListAndAStayingHostKeepsItsCount) {
    // A limit of 100 is never reached here, so the counts grow without a fire.
    writeSettings("any", 100);
    ASSERT_NO_FATAL_FAILURE(startAnswering());
    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();
    // Two misses of A counted before the reload.
    ASSERT_TRUE(notify_->waitFor(0, containing("highest count 2"), kMissTimeout));

    // A third host, at B's address under another name: it answers.
    writeHostList({{nameOf(Host::A), TwoHostNetwork::address(Host::A)},
                   {nameOf(Host::B), TwoHostNetwork::address(Host::B)},
                   {"主机C", TwoHostNetwork::address(Host::B)}});
    // Taken before the SIGHUP, so the RELOADING=1 found must belong to this reload.
    const std::size_t before = notify_->messages().size();
    ASSERT_EQ(::kill(program_->pid(), SIGHUP), 0);
    // waitFor's result gives the index of the matching message, used as the start of the next
    // search.
    const auto reloading = notify_->waitFor(before, containing("RELOADING=1"), 5s);
    ASSERT_TRUE(reloading);
    // Searched from the RELOADING=1 message on, so this READY=1 is the one that ends the reload.
    const auto ready = notify_->waitFor(*reloading, containing("READY=1"), 5s);
    ASSERT_TRUE(ready);
    // The READY message carries the counts kept through the reload: A, still in the list, must
    // still have at least the 2 misses.
    EXPECT_GE(highestCount(notify_->messages()[*ready]), 2) << notify_->messages()[*ready];
    // B and the new host both answer at B's address; A stays silent: 2 of 3.
    EXPECT_TRUE(notify_->waitFor(*ready, containing("2/3 hosts answering"), kMissTimeout))
        << "the new host was never probed";
    // A and B kept, the third added; nothing was removed.
    EXPECT_NE(loggedText().find("2 host(s) kept, 1 added, 0 removed"), std::string::npos);

    // A second service on the same files refuses, naming the first.
    second_ = launch({}, directory_ / "second.log");
    ASSERT_TRUE(second_);
    // Exit status 1 is the refusal; the first service must keep running.
    EXPECT_EQ(second_->waitForExit(kExitTimeout), std::optional<int>(1));
    const std::string refusal = testing::readFileBytes(directory_ / "second.log");
    // The refusal names the running service's pid.
    EXPECT_NE(refusal.find("is monitored by quorbeld (pid " + std::to_string(program_->pid())), std::string::npos)
        << refusal;
    EXPECT_TRUE(program_->isRunning());
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
}

// Under umask 000 /var/lib/quorbel and /run/quorbel came out writable by
// every local user.
TEST_F(DaemonEndToEndTest, ItsDirectoriesAreNotOpenToOthersWhateverTheUmask) {
    // Limit 100, so nothing fires while the permissions are read.
    writeSettings("any", 100);
    // The child inherits the umask at launch, so 0 is set just for the start and restored right
    // after, leaving the test process as it was.
    const mode_t previous = ::umask(0);
    // Neither directory exists yet, so the daemon itself creates every level of both paths,
    // including "run", which is also the default state directory.
    program_ = launch({"--hosts", (directory_ / "var" / "lib" / "quorbel" / "db.kdb").string(), "--state-dir",
                       (directory_ / "run" / "quorbel").string()},
                      errorLog());
    ::umask(previous);
    ASSERT_TRUE(program_);
    ASSERT_TRUE(notify_->waitFor(0, containing("READY=1"), kStartTimeout)) << "quorbeld never became ready";
    // Every level the daemon created, checked one by one.
    for (const char* created : {"var", "var/lib", "var/lib/quorbel", "run", "run/quorbel"}) {
        struct stat status {};
        ASSERT_EQ(::stat((directory_ / created).c_str(), &status), 0) << created;
        // Masked with 07777 so setuid, setgid and sticky bits count too: 0755 is owner rwx, group
        // and others r-x.
        EXPECT_EQ(status.st_mode & 07777, 0755u) << created;
    }
    // Published right after the ready notification.
    const std::filesystem::path statePath = directory_ / "run" / "quorbel" / "state.json";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polled for up to 5 s, since the file need not exist at the moment READY=1 arrives.
    while (!std::filesystem::exists(statePath) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    struct stat state {};
    ASSERT_EQ(::stat(statePath.c_str(), &state), 0);
    // 0644: only the owner may write the published state.
    EXPECT_EQ(state.st_mode & 07777, 0644u);
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
}

// Two services publishing in one state directory overwrote each other's
// state, and the first to stop removed the other's.
TEST_F(DaemonEndToEndTest, ASecondServiceOnTheSameStateDirectoryRefusesAndTheFirstsStateStays) {
    // The first service is started and both hosts answer before the second launch.
    writeSettings("any", 100);
    ASSERT_NO_FATAL_FAILURE(startAnswering());
    std::filesystem::create_directory(directory_ / "other");
    // A different host list, one host at A's address, so only the state directory is shared with
    // the first service.
    testing::writeHosts(directory_ / "other" / "db.kdb", {{"其他", TwoHostNetwork::address(Host::A)}});
    // Only --hosts is given, so it shares the default state directory with the first service.
    second_ = launch({"--hosts", (directory_ / "other" / "db.kdb").string()}, directory_ / "second.log");
    ASSERT_TRUE(second_);
    EXPECT_EQ(second_->waitForExit(kExitTimeout), std::optional<int>(1));
    const std::string refusal = testing::readFileBytes(directory_ / "second.log");
    // The refusal names the shared state directory and the first service's pid.
    EXPECT_NE(refusal.find("Another quorbeld publishes its state in \"" + stateDirectory().string() +
                           "\": quorbeld (pid " + std::to_string(program_->pid())),
              std::string::npos)
        << refusal;

    // Only --state-dir, so quorbelctl reads what the service published there.
    const testing::ProgramRun status =
        testing::runProgram({QUORBEL_CTL_PATH, "--state-dir", stateDirectory().string(), "status"});
    EXPECT_EQ(status.exitCode, 0) << status.output;
    EXPECT_NE(status.output.find("quorbeld (pid " + std::to_string(program_->pid()) + ") running since"),
              std::string::npos)
        << status.output;
    // The second service's host name must not appear: it published nothing over the first's state.
    EXPECT_EQ(status.output.find("其他"), std::string::npos) << status.output;
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
}

// A package upgrade, a watchdog or an administrator restarts the service
// during an outage: the new run goes on from the counts of the run before,
// and says so, rather than granting the silent host a new start grace.
TEST_F(DaemonEndToEndTest, ARestartDuringAnOutageKeepsTheCountsAndSaysSo) {
    // Limit 100, so the counts can grow past 3 without a fire.
    writeSettings("any", 100);
    ASSERT_NO_FATAL_FAILURE(startAnswering());
    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();
    // Three misses of A; 2 × 4.8 s = 9.6 s allows for the rounds before the first miss.
    const auto counted = notify_->waitFor(0, containing("highest count 3"), 2 * kMissTimeout);
    ASSERT_TRUE(counted);
    // A SIGTERM stop is what writes the two carry-over files checked below.
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
    EXPECT_TRUE(std::filesystem::exists(stateDirectory() / "carry-over.json"));
    EXPECT_TRUE(std::filesystem::exists(stateDirectory() / "carry-over-history.json"));

    // Notifications from the first run stay in the socket's list, so the search starts after them.
    const std::size_t before = notify_->messages().size();
    const std::filesystem::path secondLog = directory_ / "restarted.log";
    // Reassigning program_ replaces the stopped run's object; TearDown then stops only the new
    // one.
    program_ = launch({}, secondLog);
    ASSERT_TRUE(program_);
    const auto ready = notify_->waitFor(before, containing("READY=1"), kStartTimeout);
    ASSERT_TRUE(ready) << "the restarted quorbeld never became ready";
    // The restarted run's READY carries at least the 3 misses of the run before, not a fresh
    // count.
    EXPECT_GE(highestCount(notify_->messages()[*ready]), 3) << notify_->messages()[*ready];
    const std::string logged = testing::readFileBytes(secondLog);
    EXPECT_NE(logged.find("Taken over from the run before: the counts, the armed state and the history of 2 host(s)"),
              std::string::npos)
        << logged;
    // Stopped by hand, since expectCleanStop reads stderr.log, which here holds only the first
    // run's log.
    ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
    EXPECT_EQ(program_->waitForExit(kExitTimeout), std::optional<int>(0));
}

// A boot into an outage: the host silent since the start is not counted
// within the grace, and the journal, the status, systemd's status line and
// the metrics say so and until when.
TEST_F(DaemonEndToEndTest, ABootIntoAnOutageSaysTheStartGraceAndWhenItEnds) {
    const std::filesystem::path metrics = directory_ / "quorbel.prom";
    // No task lines, so nothing runs at a fire. Limit 1 would fire on A's first miss, but
    // startGrace=120 holds a host silent since the start.
    testing::writeFileBytes(directory_ / "config.ini", "[config]\nshutdownBy=any\ncount=1\nshutdownType=1\n"
                                                       "startGrace=120\nmetricsFile=" +
                                                           metrics.string() + "\n");
    // Cut before the launch, so A has been silent since the daemon's start.
    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();
    // --dry-run, so even a fire would reach nothing.
    program_ = launch({"--dry-run"}, errorLog());
    ASSERT_TRUE(program_);
    ASSERT_TRUE(notify_->waitFor(0, containing("READY=1"), kStartTimeout)) << "quorbeld never became ready";

    // The journal line, found within about six rounds.
    ASSERT_TRUE(waitForLog("1 host(s) silent since the start, not counted: the start grace holds them until ",
                           kMissTimeout));
    EXPECT_TRUE(notify_->waitFor(0, containing("start grace until "), kMissTimeout));
    // The status view of the same grace, from the published state.
    const testing::ProgramRun status =
        testing::runProgram({QUORBEL_CTL_PATH, "--state-dir", stateDirectory().string(), "status"});
    EXPECT_NE(status.output.find("Start grace: until "), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("silent since the start, not counted yet: 主机A"), std::string::npos)
        << status.output;
    const std::string text = testing::readFileBytes(metrics);
    std::smatch remaining;
    // The newlines on both sides match only a sample line of exactly that name, not a comment line
    // or a labelled sample.
    ASSERT_TRUE(std::regex_search(text, remaining, std::regex("\nquorbel_start_grace_remaining_seconds ([0-9]+)\n")))
        << text;
    // 120 s at most and more than 100, leaving up to 20 s for start-up and the first rounds under
    // the sanitizers.
    EXPECT_GT(std::stoi(remaining[1]), 100);
    EXPECT_LE(std::stoi(remaining[1]), 120);
    // Said once, however many rounds the grace holds it.
    std::this_thread::sleep_for(3 * kPeriod);
    const std::string logged = loggedText();
    // The first and the last match are the same position only when the phrase occurs exactly once.
    EXPECT_EQ(logged.find("silent since the start"), logged.rfind("silent since the start")) << logged;
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
}

// A free TCP port on 127.0.0.1, or 0.
int freeLoopbackPort() {
    // Bound to port 0 (sin_port is zeroed by the initializer), so the kernel picks a free port.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads length as the buffer size and writes back the address size.
    socklen_t length = sizeof address;
    int port = 0;
    // On any failure the port stays 0, which the caller ASSERTs against.
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(descriptor);
    return port;
}

// One plain HTTP/1.0 GET on 127.0.0.1: the whole answer, or "" when none came.
std::string httpGet(int port, const std::string& target) {
    // Any failure from here on gives "", as does a connection that never answers.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return "";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    // A 5 s receive timeout, so recv returns -1 instead of blocking for ever on a server that
    // never closes.
    timeval timeout{5, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE in the test
        // process.
        if (::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[8192];
            // Reads until the server closes the connection (an HTTP/1.0 answer ends there), an
            // error, or the timeout; what was read by then is returned.
            for (ssize_t count; (count = ::recv(descriptor, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(descriptor);
    return answer;
}

bool onPath(const std::string& program) {
    // command -v is a shell builtin that exits 0 only when the name resolves. The name is put into
    // the shell line unquoted; callers pass fixed words.
    return testing::runProgram({"sh", "-c", "command -v " + program}).exitCode == 0;
}

// The metrics a textfile collector reads: written after the rounds, a
// silent host seen as down, in a file promtool accepts and node-exporter
// serves, never a half-written one under the collector's eyes.
TEST_F(DaemonEndToEndTest, TheMetricsFileFollowsTheRoundsAndIsServedByNodeExporter) {
    // Limit 100 and a dry run below, so the silent host is counted but nothing is ever requested.
    writeSettings("any", 100);
    const std::filesystem::path textfiles = directory_ / "textfile";
    const std::filesystem::path metrics = textfiles / "quorbel.prom";
    // Appended to the settings, whose last line ends with a newline.
    testing::writeFileBytes(directory_ / "config.ini", testing::readFileBytes(directory_ / "config.ini") +
                                                           "metricsFile=" + metrics.string() + "\n");
    ASSERT_NO_FATAL_FAILURE(startAnswering({"--dry-run"}));
    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();

    // The exact line for A with its labels and value 0 that the rounds write once A misses.
    const std::string silent =
        "quorbel_host_up{host=\"主机A\",address=\"" + std::string(TwoHostNetwork::address(Host::A)) + "\"} 0\n";
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kMissTimeout;
    // Reread every 50 ms until A shows as down or 4.8 s pass.
    while (text.find(silent) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        text = testing::readFileBytes(metrics);
    }
    ASSERT_NE(text.find(silent), std::string::npos) << text;
    // B is up, monitoring runs, no shutdown is under way, a last-round timestamp is present, and
    // some sample ends with the rule and method labels of these settings.
    for (const std::string& sample :
         {"quorbel_host_up{host=\"主机B\",address=\"" + std::string(TwoHostNetwork::address(Host::B)) + "\"} 1\n",
          "quorbel_monitoring{reason=\"monitoring\"} 1\n"s, "quorbel_shutdown_underway 0\n"s,
          "\nquorbel_last_round_timestamp_seconds "s, ",rule=\"any\",method=\"1\"} 1\n"s})
        EXPECT_NE(text.find(sample), std::string::npos) << sample << "--- in:\n" << text;
    // Left beside it, a temporary file would be read as metrics too.
    std::set<std::string> names;
    // After the rounds, only the metrics file itself may be in the collector's directory.
    for (const auto& entry : std::filesystem::directory_iterator(textfiles)) names.insert(entry.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"quorbel.prom"});

    if (!onPath("promtool")) {
        std::cout << "promtool is not installed (Debian package prometheus): the file is not linted\n";
    } else {
        const testing::ProgramRun lint =
            testing::runProgram({"sh", "-c", "promtool check metrics < \"$0\"", metrics.string()});
        EXPECT_EQ(lint.exitCode, 0) << lint.output << "--- of:\n" << text;
    }

    if (!onPath("prometheus-node-exporter")) {
        std::cout << "prometheus-node-exporter is not installed: the file is not scraped\n";
    } else {
        // In the service's namespace of the test's own: its loopback is no
        // one else's.
        const NetworkNamespace& network = network_->client();
        int port = 0;
        // runInside runs the lambda in the daemon's namespace and returns whether it could; the
        // port is found on that namespace's loopback.
        ASSERT_TRUE(network.runInside([&port] { port = freeLoopbackPort(); }));
        ASSERT_NE(port, 0);
        ProgramLaunch launch;
        launch.executable = "/usr/bin/prometheus-node-exporter";
        // Default collectors off and the textfile collector on, reading only this test's
        // directory.
        launch.arguments = {"--web.listen-address=127.0.0.1:" + std::to_string(port), "--collector.disable-defaults",
                            "--collector.textfile", "--collector.textfile.directory=" + textfiles.string()};
        launch.workingDirectory = directory_.path();
        // A minimal environment; the exporter needs nothing of the test's.
        launch.environment = {"PATH=/usr/bin:/bin"};
        launch.errorLog = directory_ / "node-exporter.log";
        launch.network = &network;
        std::string failure;
        const std::unique_ptr<RunningProgram> exporter = RunningProgram::start(launch, failure);
        ASSERT_TRUE(exporter) << failure;
        std::string scraped;
        const auto scrapeDeadline = std::chrono::steady_clock::now() + 10s;
        // Retried every 100 ms for up to 10 s until a full header block, ended by a blank line,
        // arrives; the exporter may not be listening yet.
        while (scraped.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < scrapeDeadline) {
            std::this_thread::sleep_for(100ms);
            ASSERT_TRUE(network.runInside([&scraped, port] { scraped = httpGet(port, "/metrics"); }));
        }
        // Either HTTP version is accepted in the status line.
        ASSERT_TRUE(scraped.starts_with("HTTP/1.0 200") || scraped.starts_with("HTTP/1.1 200"))
            << scraped << testing::readFileBytes(directory_ / "node-exporter.log");
        // The collector orders the labels by name.
        EXPECT_NE(scraped.find("quorbel_host_up{address=\"" + std::string(TwoHostNetwork::address(Host::B)) +
                               "\",host=\"主机B\"} 1"),
                  std::string::npos)
            << scraped;
        // Only the family name is looked for, since the value depends on the counts.
        EXPECT_NE(scraped.find("quorbel_trigger_distance "), std::string::npos) << scraped;
        // 0 means the exporter parsed the file without error.
        EXPECT_NE(scraped.find("node_textfile_scrape_error 0"), std::string::npos) << scraped;
    }
    // After the stop the file is read once more, outside the exporter block.
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
    // Left for the collector, saying the machine is no longer protected.
    text = testing::readFileBytes(metrics);
    // The file left after the stop says monitoring ended, with reason "service stopped".
    EXPECT_NE(text.find("\nquorbel_monitoring{reason=\"service stopped\"} 0\n"), std::string::npos) << text;
}

// The file the command line names wins over the settings' own.
// The value of the sample `name` (a family without labels) in `text`, or "".
std::string sampleValue(const std::string& text, const std::string& name) {
    // Searched with a leading newline and a trailing space, so the name must begin a line after
    // the first one, and "name{...}" lines do not match.
    const std::size_t start = text.find("\n" + name + " ");
    if (start == std::string::npos) return "";
    // name.size() + 2 skips the newline and the space: in "\nquorbel_shutdown_underway 1\n" the
    // value starts at the "1" and runs to the next newline, or to the end when none follows.
    const std::size_t value = start + name.size() + 2;
    return text.substr(value, text.find('\n', value) - value);
}

// Method 1's 15 s: a shutdown is under way, and the schedule's ticks start
// no round, so the last round ages as an alert on it expects.
TEST_F(DaemonEndToEndTest, DuringMethodOnesCountdownAShutdownIsUnderWayAndTheLastRoundAges) {
    // Limit 1 and no dry run, so A's first miss fires and a real request reaches the mock.
    writeSettings("any", 1);
    const std::filesystem::path metrics = directory_ / "quorbel.prom";
    testing::writeFileBytes(directory_ / "config.ini", testing::readFileBytes(directory_ / "config.ini") +
                                                           "metricsFile=" + metrics.string() + "\n");
    ASSERT_NO_FATAL_FAILURE(startAnswering());
    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();
    ASSERT_TRUE(waitForCall("ScheduleShutdown", kMissTimeout + kShutdownTimeout))
        << "no ScheduleShutdown reached the mock";
    // The daemon logs acceptance after the mock answers the call.
    ASSERT_TRUE(waitForLog("shutdown request accepted", 5s));
    // Waited out reading the notifications, whose socket would fill up.
    const auto waitOut = [this](std::chrono::milliseconds time) { notify_->waitFor(0, containing("\x01"), time); };
    waitOut(2 * kPeriod);
    const std::string accepted = testing::readFileBytes(metrics);
    // Read 1.6 s after the request was accepted.
    EXPECT_EQ(sampleValue(accepted, "quorbel_shutdown_underway"), "1") << accepted;
    // Kept as text and compared exactly with the value five ticks later.
    const std::string lastRound = sampleValue(accepted, "quorbel_last_round_timestamp_seconds");
    EXPECT_NE(lastRound, "") << accepted;

    // Five ticks later, well inside the 15 s.
    waitOut(5 * kPeriod);
    const std::string later = testing::readFileBytes(metrics);
    EXPECT_EQ(sampleValue(later, "quorbel_shutdown_underway"), "1") << later;
    // An unchanged timestamp means no round ran during those ticks.
    EXPECT_EQ(sampleValue(later, "quorbel_last_round_timestamp_seconds"), lastRound) << later;
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
}

TEST_F(DaemonEndToEndTest, TheMetricsFileOptionOverridesTheSettings) {
    // Limit 100 and a dry run below, so nothing fires while the two files are compared.
    writeSettings("any", 100);
    const std::filesystem::path fromSettings = directory_ / "settings.prom";
    const std::filesystem::path fromOption = directory_ / "option.prom";
    // The settings name one file and the command line names another.
    testing::writeFileBytes(directory_ / "config.ini", testing::readFileBytes(directory_ / "config.ini") +
                                                           "metricsFile=" + fromSettings.string() + "\n");
    ASSERT_NO_FATAL_FAILURE(startAnswering({"--dry-run", "--metrics-file", fromOption.string()}));
    // Counted after the 2/2 status, so the heartbeat below comes after a round that wrote metrics.
    const std::size_t answering = notify_->messages().size();
    ASSERT_TRUE(notify_->waitFor(answering, containing("WATCHDOG=1"), 4 * kPeriod));

    EXPECT_NE(testing::readFileBytes(fromOption).find("quorbel_host_up{"), std::string::npos);
    // The settings' file was never created.
    EXPECT_FALSE(std::filesystem::exists(fromSettings));
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
}

// The operator's notify command hears each event of an outage in turn,
// with its fields, and the stop too.
TEST_F(DaemonEndToEndTest, TheNotifyCommandHearsEachEventWithItsFields) {
    // Limit 2, so the outage passes through hosts-silent and trigger-near before it fires.
    writeSettings("any", 2);
    const std::filesystem::path heard = directory_ / "heard";
    const std::filesystem::path notify = directory_ / "notify.sh";
    // The script appends one line per call, its four variables joined by '|'; an unset variable
    // leaves its field empty.
    testing::writeFileBytes(notify,
                            "#!/bin/sh\necho \"$QUORBEL_EVENT|$QUORBEL_HOST|$QUORBEL_ADDRESS|$QUORBEL_METHOD\" >> '" +
                                heard.string() + "'\n");
    std::filesystem::permissions(notify, std::filesystem::perms::owner_all);
    testing::writeFileBytes(directory_ / "config.ini", testing::readFileBytes(directory_ / "config.ini") +
                                                           "notifyCommand=" + notify.string() + "\n");
    // Both hosts answering, so the events below all follow the cut.
    ASSERT_NO_FATAL_FAILURE(startAnswering());
    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();
    ASSERT_TRUE(waitForCall("ScheduleShutdown", kMissTimeout + kShutdownTimeout));
    // The stop comes before the read, so the monitoring-stopped line is already in the file.
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());

    // The host name and address fields shared by the three host events, with a trailing '|' before
    // the empty method.
    const std::string host = std::string(nameOf(Host::A)) + "|" + TwoHostNetwork::address(Host::A) + "|";
    // Five lines in this exact order; the shutdown request carries only the method, 1, and the
    // stop carries no fields.
    EXPECT_EQ(testing::readFileBytes(heard), "hosts-silent|" + host + "\ntrigger-near|" + host + "\ntrigger-fired|" +
                                                 host + "\nshutdown-requested|||1\nmonitoring-stopped|||\n");
}

// A metrics file that cannot be written is said once, in the journal and
// in quorbelctl status, and the rounds go on.
TEST_F(DaemonEndToEndTest, AMetricsFileThatCannotBeWrittenIsLoggedOnceAndMonitoringGoesOn) {
    // Limit 100 and a dry run below, so the only trouble here is the metrics file.
    writeSettings("any", 100);
    // Its directory would be a file.
    const std::filesystem::path metrics = directory_ / "config.ini" / "quorbel.prom";
    testing::writeFileBytes(directory_ / "config.ini", testing::readFileBytes(directory_ / "config.ini") +
                                                           "metricsFile=" + metrics.string() + "\n");
    ASSERT_NO_FATAL_FAILURE(startAnswering({"--dry-run"}));
    const std::size_t answering = notify_->messages().size();
    // A heartbeat after the 2/2 status.
    ASSERT_TRUE(notify_->waitFor(answering, containing("WATCHDOG=1"), 4 * kPeriod));
    // And another after it: the rounds keep running although every write fails.
    ASSERT_TRUE(notify_->waitFor(answering + 1, containing("WATCHDOG=1"), 4 * kPeriod)) << "the rounds stopped";

    const std::string logged = loggedText();
    // The report's prefix as the daemon logs it, with the path in quotes.
    const std::string report = "cannot write the metrics file: Cannot save \"" + metrics.string() + "\"";
    EXPECT_NE(logged.find(report), std::string::npos) << logged;
    // First and last positions equal means the report was logged exactly once.
    EXPECT_EQ(logged.find(report), logged.rfind(report)) << "logged every round:\n" << logged;
    const testing::ProgramRun status =
        testing::runProgram({QUORBEL_CTL_PATH, "--state-dir", stateDirectory().string(), "status"});
    EXPECT_EQ(status.exitCode, 0) << status.output;
    // The same failure shown in quorbelctl's status, read from the published state.
    EXPECT_NE(status.output.find("Metrics: Cannot save \"" + metrics.string() + "\""), std::string::npos)
        << status.output;
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
}

// quorbelctl as the operator runs it, beside the running service.
testing::ProgramRun quorbelctl(const std::vector<std::string>& arguments) {
    // The program path is the first word and the caller's arguments follow.
    std::vector<std::string> command{QUORBEL_CTL_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testing::runProgram(command);
}

TEST_F(DaemonEndToEndTest, QuorbelctlShowsTheServiceAddsAHostChecksAndSimulates) {
    // Limit 100, so the status and host edits below happen with nothing firing.
    writeSettings("any", 100);
    ASSERT_NO_FATAL_FAILURE(startAnswering());

    const testing::ProgramRun status = quorbelctl(withFiles({"status"}));
    EXPECT_EQ(status.exitCode, 0) << status.output;
    for (const Host host : {Host::A, Host::B}) {
        EXPECT_NE(status.output.find(nameOf(host)), std::string::npos) << status.output;
        EXPECT_NE(status.output.find(TwoHostNetwork::address(host)), std::string::npos) << status.output;
    }
    // Both hosts answering, with the settings' rule and limit.
    EXPECT_NE(status.output.find("Trigger: 2/2 hosts answering; rule any, limit 100"), std::string::npos)
        << status.output;
    // Both hosts answered every round so far.
    EXPECT_NE(status.output.find("ANSWERED 1H  ANSWERED 24H\n"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("100%         100%\n"), std::string::npos) << status.output;

    // B's address is listed once: under a new name only once B is gone. The
    // new host reaches the running service and answers.
    const testing::ProgramRun twice =
        quorbelctl(withFiles({"hosts", "add", "主机C", TwoHostNetwork::address(Host::B)}));
    EXPECT_EQ(twice.exitCode, 1) << twice.output;
    EXPECT_NE(twice.output.find("is already listed, as host 2 (\"主机B\")"), std::string::npos) << twice.output;
    const std::size_t beforeRemoval = notify_->messages().size();
    // Removing B succeeds, and the running service goes down to one host.
    const testing::ProgramRun removed = quorbelctl(withFiles({"hosts", "remove", nameOf(Host::B)}));
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_TRUE(notify_->waitFor(beforeRemoval, containing("1/1 hosts answering"), kMissTimeout));
    // Counted after the 1/1 status, so the 2/2 below belongs to the list with C.
    const std::size_t before = notify_->messages().size();
    const testing::ProgramRun added =
        quorbelctl(withFiles({"hosts", "add", "主机C", TwoHostNetwork::address(Host::B)}));
    EXPECT_EQ(added.exitCode, 0) << added.output;
    // The add tells the running service, named by its pid, to reread the host list.
    EXPECT_NE(added.output.find("quorbeld (pid " + std::to_string(program_->pid()) + ") told to read the host list"),
              std::string::npos)
        << added.output;
    EXPECT_TRUE(notify_->waitFor(before, containing("2/2 hosts answering"), kMissTimeout))
        << "the added host was never probed";
    const testing::ProgramRun json = quorbelctl(withFiles({"status", "--json"}));
    EXPECT_NE(json.output.find("\"name\": \"主机C\""), std::string::npos) << json.output;
    // C has answered once in the last hour and the last day, followed by its recent results.
    EXPECT_NE(json.output.find("\"answeredLastHour\": 1, \"answeredLastDay\": 1, \"recent\": ["), std::string::npos)
        << json.output;

    // The count mode reaches the running service with the reload.
    const std::size_t beforeMode = notify_->messages().size();
    // Setting the count mode makes the running service reload, which ends in READY=1.
    const testing::ProgramRun mode = quorbelctl(withFiles({"count-mode", "consecutive"}));
    EXPECT_EQ(mode.exitCode, 0) << mode.output;
    EXPECT_NE(mode.output.find("count mode set to consecutive; quorbeld (pid " + std::to_string(program_->pid())),
              std::string::npos)
        << mode.output;
    EXPECT_TRUE(notify_->waitFor(beforeMode, containing("READY=1"), 5s));
    // The reloaded settings: same limit, consecutive counting.
    EXPECT_TRUE(waitForLog("limit 100, consecutive counting", 5s)) << loggedText();
    // With no argument, count-mode prints the mode in force.
    EXPECT_EQ(quorbelctl(withFiles({"count-mode"})).output, "consecutive\n");

    // The settings file writable by its group: as root the task is refused.
    const auto settingsPath = directory_ / "config.ini";
    // perm_options::add sets only the group write bit and leaves the other bits as they are.
    std::filesystem::permissions(settingsPath, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
    const testing::ProgramRun check = quorbelctl(withFiles({"check"}));
    EXPECT_EQ(check.exitCode, 1) << check.output;
    // Reported in any case, with exit 1.
    EXPECT_NE(check.output.find("the task has no time limit"), std::string::npos) << check.output;
    // This refusal is only checked when the test runs as root.
    if (::geteuid() == 0) {
        EXPECT_NE(check.output.find("the task will not run at a fire: the settings can be changed by others than root"),
                  std::string::npos)
            << check.output;
    }
    // Removed again, so the simulate below and the later stop work on the usual file.
    std::filesystem::permissions(settingsPath, std::filesystem::perms::group_write,
                                 std::filesystem::perm_options::remove);

    // Simulate runs the task and only reports the request, so nothing may reach the mock.
    const testing::ProgramRun simulated = quorbelctl(withFiles({"simulate"}));
    EXPECT_EQ(simulated.exitCode, 0) << simulated.output;
    EXPECT_NE(simulated.output.find("dry run: shutdown method 1 would be requested"), std::string::npos)
        << simulated.output;
    EXPECT_TRUE(std::filesystem::exists(directory_ / kTaskFinished)) << "simulate did not run the task";
    EXPECT_TRUE(logind_->calls().empty());

    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
    // Exit 3 from status once the service has stopped and removed its published state.
    EXPECT_EQ(quorbelctl(withFiles({"status"})).exitCode, 3) << "a stopped service left its state behind";
}

// "config.ini" replaced by another file, as an editor saves one.
void replaceWith(const std::filesystem::path& path, const std::string& bytes, std::uintmax_t size = 0) {
    // Written to a sibling file and then renamed over the target, as editors save: within one
    // directory the rename replaces the file in a single step, so the daemon never reads a
    // half-written one.
    const std::filesystem::path next = path.string() + ".next";
    testing::writeFileBytes(next, bytes);
    // resize_file extends the file with zero bytes: 1 << 30 gives a file of 1 073 741 824 bytes
    // whose start is the written text.
    if (size > 0) std::filesystem::resize_file(next, size);
    std::filesystem::rename(next, path);
}

// Never to shut down ("all", 1000), the file then replaced by one that holds
// only "startGrace=0": the service keeps the rule and the limit it had,
// says so once and shows it, refuses an edit of the count mode that would
// turn the file into one it obeys as any host, limit 1, and a host going
// silent fires nothing.
TEST_F(DaemonEndToEndTest, HalfAConfigFileKeepsTheLostSettingsAndASilentHostFiresNothing) {
    // Rule "all", limit 1000: one silent host never fires.
    writeSettings("all", 1000);
    ASSERT_NO_FATAL_FAILURE(startAnswering());
    // The new file sets neither the rule, the limit, the method nor the task.
    replaceWith(directory_ / "config.ini", "[config]\nstartGrace=0\n");
    // The five settings the file no longer holds, named once in the log.
    EXPECT_TRUE(waitForLog("no longer sets shutdownBy, count, shutdownType, run and path", 4 * kPeriod))
        << loggedText();

    const testing::ProgramRun status = quorbelctl(withFiles({"status"}));
    EXPECT_NE(status.output.find("Settings: \"" + (directory_ / "config.ini").string() + "\" no longer sets"),
              std::string::npos)
        << status.output;
    // Still the rule and the limit from before the replacement.
    EXPECT_NE(status.output.find("rule all, limit 1000"), std::string::npos) << status.output;
    const testing::ProgramRun mode = quorbelctl(withFiles({"count-mode", "consecutive"}));
    // Refused with exit 1; writing a count mode would make the file one the service obeys with the
    // defaults.
    EXPECT_EQ(mode.exitCode, 1) << mode.output;
    EXPECT_NE(mode.output.find("keeps settings in force that the file does not hold"), std::string::npos)
        << mode.output;
    // The refusal left the file byte for byte as it was.
    EXPECT_EQ(testing::readFileBytes(directory_ / "config.ini"), "[config]\nstartGrace=0\n");

    ASSERT_TRUE(network_->cutLink(Host::A)) << network_->failures();
    // Counted: with the defaults (any host, limit 1) the first miss would have fired.
    const auto deadline = std::chrono::steady_clock::now() + kMissTimeout + 4 * kPeriod;
    // Polled every 50 ms in the published state until A shows three misses.
    while (testing::readFileBytes(stateDirectory() / "state.json").find("\"misses\": 3") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(testing::readFileBytes(stateDirectory() / "state.json").find("\"misses\": 3"), std::string::npos)
        << "the silent host was not counted";
    // Two more periods in which a request, had one been made, would reach the mock.
    EXPECT_FALSE(waitForCall("ScheduleShutdown", 2 * kPeriod)) << "fired on settings nobody wrote";
    EXPECT_EQ(loggedText().find("Trigger fired"), std::string::npos);
    int refusals = 0;
    // Each search starts one byte after the last match, rereading the log, so every occurrence is
    // counted once.
    for (std::size_t at = loggedText().find("no longer sets"); at != std::string::npos;
         at = loggedText().find("no longer sets", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1) << loggedText();
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
}

// A config.ini of a gigabyte while it runs: refused by its size, the
// rounds go on, and SIGTERM still ends the service at once.
TEST_F(DaemonEndToEndTest, AHugeConfigFileIsRefusedAndSigtermStillEndsTheServicePromptly) {
    // Rule "all", limit 1000, so the service never fires while the huge file is refused.
    writeSettings("all", 1000);
    ASSERT_NO_FATAL_FAILURE(startAnswering());
    // The text would be rule "any", limit 1, but the file is a gigabyte, and the refusal is by
    // size.
    replaceWith(directory_ / "config.ini", "[config]\nshutdownBy=any\ncount=1\n", std::uintmax_t{1} << 30);
    // 1 048 576 bytes, 1 MiB, is the most the daemon reads of the file.
    ASSERT_TRUE(waitForLog("more than the 1048576 read at most", 4 * kPeriod)) << loggedText();
    const std::size_t refused = notify_->messages().size();
    // Two heartbeats after the refusal, as in the metrics test, to show the rounds go on.
    ASSERT_TRUE(notify_->waitFor(refused, containing("WATCHDOG=1"), 4 * kPeriod)) << "the rounds stopped";
    ASSERT_TRUE(notify_->waitFor(refused + 1, containing("WATCHDOG=1"), 4 * kPeriod)) << "the rounds stopped";
    // Timed from the signal to the end of the stop.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
    // Generous for the sanitizers; a service reading the file took minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
}

#ifdef QUORBEL_PROGRAM_PATH
// A "row <index> <state>|<name>|<address>|<response>|<count>" line of the
// desktop program's trace showing the host answered.
RunningProgram::LinePredicate answeredRow(const std::string& name) {
    // Splits the line at each '|': "row 0 0|<name>|<address>|12ms|0" gives five fields and passes
    // when the first ends in " 0", the name matches and the fourth ends in "ms". getline drops a
    // trailing empty field.
    return [name](const std::string& line) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
        return fields.size() >= 4 && fields[0].starts_with("row ") && fields[0].ends_with(" 0") && fields[1] == name &&
               fields[3].ends_with("ms");
    };
}

RunningProgram::LinePredicate startingWith(const std::string& prefix) {
    // Matches any trace line beginning with the prefix.
    return [prefix](const std::string& line) { return line.starts_with(prefix); };
}
#endif

TEST_F(DaemonEndToEndTest, TheDesktopProgramBesideTheServiceShowsItsHostsAndMonitorsNothing) {
#ifndef QUORBEL_PROGRAM_PATH
    // Built without the desktop program, there is nothing to run.
    GTEST_SKIP() << "the desktop program is not built here (QUORBEL_BUILD_GUI is off)";
#else
    // Limit 100, so the service keeps monitoring without firing while the window reads its state.
    writeSettings("any", 100);
    ASSERT_NO_FATAL_FAILURE(startAnswering());

    // The desktop program beside a host list of its own, in a network
    // namespace with nothing but loopback: the service's hosts answering
    // can only come from the service, and its own host would show if it
    // monitored.
    const std::filesystem::path desktop = directory_ / "desktop";
    // The desktop program's own directory and a runtime directory for it.
    std::filesystem::create_directories(desktop / "runtime");
    // 0700, the mode the XDG base directory specification asks of a runtime directory.
    std::filesystem::permissions(desktop / "runtime", std::filesystem::perms::owner_all);
    // A copy in its own directory, so the lock file checked below would be made there.
    std::filesystem::copy_file(QUORBEL_PROGRAM_PATH, desktop / "quorbel");
    // Its own list holds only its loopback host, which must never show.
    testing::writeHosts(desktop / "db.kdb", {{"本机", "127.0.0.1"}});
    testing::NetworkNamespace isolated;
    ASSERT_TRUE(isolated.ready()) << isolated.failures();
    ProgramLaunch launch;
    launch.executable = desktop / "quorbel";
    // Pointed at the service's state directory.
    launch.arguments = {"--state-dir", stateDirectory().string()};
    launch.workingDirectory = desktop;
    // The fixture's environment without the daemon's notify, watchdog and the two variables
    // replaced below.
    for (const std::string& entry : environment())
        if (!entry.starts_with("NOTIFY_SOCKET=") && !entry.starts_with("WATCHDOG_") &&
            !entry.starts_with("QT_QPA_PLATFORM=") && !entry.starts_with("XDG_RUNTIME_DIR="))
            launch.environment.push_back(entry);
    // Qt's offscreen platform needs no display; the trace variable makes it print the lines
    // matched below; its session bus is the private one.
    launch.environment.insert(launch.environment.end(), {"QT_QPA_PLATFORM=offscreen", "QUORBEL_TEST_STATE_TRACE=1",
                                                         "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(),
                                                         "XDG_RUNTIME_DIR=" + (desktop / "runtime").string()});
    // A namespace of its own, so it cannot reach A or B itself.
    launch.network = &isolated;
    launch.errorLog = desktop / "stderr.log";
    std::string failure;
    std::unique_ptr<RunningProgram> window = RunningProgram::start(launch, failure);
    ASSERT_TRUE(window) << failure;
    // Used in every failure message: the program's trace lines and its standard error.
    auto output = [&] {
        std::string text = "--- desktop program's output:\n";
        for (const std::string& line : window->lines()) text += line + "\n";
        return text + "--- its standard error:\n" + testing::readFileBytes(launch.errorLog);
    };

    for (const Host host : {Host::A, Host::B})
        EXPECT_TRUE(window->waitForLine(0, answeredRow(nameOf(host)), kStartTimeout)) << nameOf(host) << output();
    const std::string pid = std::to_string(program_->pid());
    // A status line naming the service's pid.
    EXPECT_TRUE(window->waitForLine(0, startingWith("status 显示 quorbeld（pid " + pid + "）"), 5s)) << output();
    EXPECT_NE(testing::readFileBytes(launch.errorLog).find("Showing the state of quorbeld (pid " + pid + ")"),
              std::string::npos)
        << output();
    // No trace line may mention its own host.
    for (const std::string& line : window->lines())
        EXPECT_EQ(line.find("本机"), std::string::npos) << "the desktop program monitored its own list: " << line;
    // It only shows the service's state and takes no lock on its own files.
    EXPECT_FALSE(std::filesystem::exists(desktop / ".quorbel.lock")) << "the desktop program took its files' lock";

    // The service stops: the window says so, and stays.
    EXPECT_NO_FATAL_FAILURE(expectCleanStop());
    // The status line once the service has stopped.
    EXPECT_TRUE(window->waitForLine(0, startingWith("status quorbeld 未运行，本窗口不保护本机"), 5s)) << output();
    // The window stays open after the service stops.
    EXPECT_TRUE(window->isRunning()) << output();
    // Stopped here, before its log is scanned.
    window->stop();
    const std::string errors = testing::readFileBytes(launch.errorLog);
    // TearDown scans only stderr.log, so the desktop program's log is scanned here for sanitizer
    // reports.
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_EQ(errors.find(report), std::string::npos) << errors;
#endif
}

}  // namespace
}  // namespace quorbel
