// What the window over a running quorbeld says of it, from its state file
// as read.
#include "connection/service_view.h"
#include "common/utf8_path.h"
#include "presenter/texts.h"
#include "tests/support/case_name.h"
#include "tests/support/temporary_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorbel {
namespace {

// English, for the service's journal: the window words the numbers itself.
constexpr const char* kSummary = "1/2 hosts answering; rule any, limit 3; highest count 2, 1 miss from firing";

// The program words Linux's error numbers in Chinese; Windows words its own
// errors, and a text that came with the error stays as it came there.
#ifdef _WIN32
#define PERMISSION_DENIED_WORDS "Permission denied"
#else
#define PERMISSION_DENIED_WORDS "没有权限"
#endif

// One row of the table: a case name, an edit applied to a running baseline read, and the exact
// status text expected.
struct StatusCase {
    const char* what;
    std::function<void(ServiceStateRead&)> change;
    const char* status;
};

class ServiceStatusTextTest : public ::testing::TestWithParam<StatusCase> {};

// The baseline has pid 42 and three hosts, only the first of which answered, under rule any, limit
// 3, one miss from firing. The third host has empty response and state, and the expected 1/2 shows
// that it is left out of the count.
TEST_P(ServiceStatusTextTest, SaysWhatTheServiceIsDoing) {
    ServiceStateRead read;
    read.kind = ServiceStateRead::Kind::Running;
    read.state.pid = 42;
    read.state.hosts = {PublishedHost{"网关", "127.0.0.1", "3ms", 0, "answered"},
                        PublishedHost{"db", "127.0.0.2", "-", 2, "missed"},
                        PublishedHost{"打印机", "printer.local", "", 0, ""}};
    read.state.trigger = PublishedTrigger{"any", 3, 1, kSummary};
    // Each case changes the baseline before it is worded.
    GetParam().change(read);
    EXPECT_EQ(serviceStatusText(read), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    States, ServiceStatusTextTest,
    ::testing::Values(
        StatusCase{"monitoring", [](ServiceStateRead&) {},
                   "显示 quorbeld（pid 42）的状态，本窗口不监测；1/2 台主机有响应；任意主机 2/3"},
        StatusCase{"all hosts",
                   [](ServiceStateRead& read) {
                       // The shown count is the limit minus missesFromFiring: 3−1 gives "2/3" for
                       // any, and 4−4 gives "0/4" here.
                       read.state.trigger = PublishedTrigger{"all", 4, 4, kSummary};
                   },
                   "显示 quorbeld（pid 42）的状态，本窗口不监测；1/2 台主机有响应；所有主机 0/4"},
        StatusCase{"no host to probe",
                   [](ServiceStateRead& read) {
                       // With no hosts and no missesFromFiring, the trigger part becomes the words
                       // that no shutdown can fire.
                       read.state.hosts.clear();
                       read.state.trigger.missesFromFiring.reset();
                   },
                   "显示 quorbeld（pid 42）的状态，本窗口不监测；0/0 台主机有响应；没有可探测的主机，不会触发关机"},
        StatusCase{
            "unknown rule",
            [](ServiceStateRead& read) {
                // An unrecognised rule such as "most", with no missesFromFiring, is quoted as it
                // stands and reported as never firing.
                read.state.trigger = PublishedTrigger{"most", 3, std::nullopt, kSummary};
            },
            "显示 quorbeld（pid 42）的状态，本窗口不监测；1/2 台主机有响应；触发条件“most”无法识别，不会触发关机"},
        StatusCase{"probing impossible",
                   [](ServiceStateRead& read) {
                       // The cause's system error keeps its own text, "Resource temporarily
                       // unavailable", after the program's own words.
                       read.state.note =
                           Reason::of(ReasonKind::ProbingImpossibleNote)
                               .because(
                                   Reason::of(ReasonKind::ProbeThreadNotStarted)
                                       .withSystemError(SystemError{11, "Resource temporarily unavailable", false}));
                   },
                   "显示 quorbeld（pid 42）的状态，本窗口不监测；1/2 台主机有响应；任意主机 "
                   "2/3；本机无法发送探测，计数已暂停："
                   "无法启动探测线程：Resource temporarily unavailable"},
        StatusCase{
            "note of an older service",
            [](ServiceStateRead& read) { read.state.note = Reason::englishOnly("probing impossible: no thread"); },
            "显示 quorbeld（pid 42）的状态，本窗口不监测；1/2 台主机有响应；任意主机 2/3；probing impossible: "
            "no thread"},
        StatusCase{"note of several lines",
                   [](ServiceStateRead& read) {
                       // Leading and trailing whitespace are trimmed, and inner runs of spaces,
                       // tabs and newlines become single spaces.
                       read.state.note = Reason::englishOnly("  probing impossible:\n\tno  thread\n");
                   },
                   "显示 quorbeld（pid 42）的状态，本窗口不监测；1/2 台主机有响应；任意主机 2/3；probing impossible: "
                   "no thread"},
        StatusCase{"settings not obeyed",
                   [](ServiceStateRead& read) {
                       // A settings problem adds the words that the earlier settings stay in use,
                       // followed by the file's path.
                       read.state.settingsProblem = Reason::at(ReasonKind::SettingsEmptied, "/etc/quorbel/config.ini");
                   },
                   "显示 quorbeld（pid 42）的状态，本窗口不监测；1/2 台主机有响应；任意主机 "
                   "2/3；设置文件无法采用，继续使用之前读到的设置："
                   "“/etc/quorbel/config.ini”中已没有任何设置"},
        StatusCase{"dry run", [](ServiceStateRead& read) { read.state.dryRun = true; },
                   "显示 quorbeld（pid 42，演练，不会关机）的状态，本窗口不监测；1/2 台主机有响应；任意主机 2/3"},
        StatusCase{"shutdown waiting for the task",
                   [](ServiceStateRead& read) {
                       // During a shutdown, the host counts, the trigger and the English note all
                       // give way to the triggering host and the task being waited on.
                       read.state.shutdown = PublishedShutdown{1797110800, "db", "/usr/local/sbin/save-all"};
                       read.state.note = Reason::englishOnly(
                           "trigger fired by host \"db\" (192.0.2.2); running the shutdown sequence\n");
                   },
                   "显示 quorbeld（pid 42）的状态，本窗口不监测；正在关机，由 db 触发；等待任务结束：/usr/local/sbin/"
                   "save-all"},
        StatusCase{"stopped",
                   [](ServiceStateRead& read) {
                       // NoService and Unreadable replace the whole text with their own lead and
                       // the reason behind it.
                       read.kind = ServiceStateRead::Kind::NoService;
                       read.reason = Reason::at(ReasonKind::NoStateFile, "/run/quorbel/state.json");
                   },
                   "quorbeld 未运行，本窗口不保护本机：quorbeld 未运行（没有“/run/quorbel/state.json”）"},
        StatusCase{"unreadable",
                   [](ServiceStateRead& read) {
                       read.kind = ServiceStateRead::Kind::Unreadable;
                       read.reason = Reason::at(ReasonKind::CannotRead, "/run/quorbel/state.json")
                                         .because(Reason::system(SystemError{13, "Permission denied", false}));
                   },
                   "无法读取 quorbeld 的状态，本窗口不保护本机：无法读取“/run/quorbel/state.json”：" PERMISSION_DENIED_WORDS}),
    [](const auto& testCase) { return testing::caseName(testCase); });

struct PhaseCase {
    const char* what;
    Reason note;
    bool monitoring;
    bool shutdown;
    MonitorPhase phase;
};

// The tray's phase is what the service says of itself, and the note's kind:
// never the wording of a note, which another version may word otherwise.
TEST(ServicePhaseTest, FollowsWhatTheServiceSaysNotTheWordsOfItsNote) {
    const Reason cannotProbe =
        Reason::of(ReasonKind::ProbingImpossibleNote).because(Reason::of(ReasonKind::IcmpSocketFailedTwice));
    const std::vector<PhaseCase> cases{
        {"monitoring", Reason{}, true, false, MonitorPhase::Monitoring},
        {"resumed", Reason::of(ReasonKind::MonitoringResumedNote).because(Reason::of(ReasonKind::ShutdownCancelled)),
         true, false, MonitorPhase::Monitoring},
        {"probing impossible", cannotProbe, false, false, MonitorPhase::ProbingImpossible},
        {"stopped", Reason::of(ReasonKind::ServiceStopped), false, false, MonitorPhase::Stopped},
        {"fired", Reason::of(ReasonKind::FiredRunningSequence), false, true, MonitorPhase::ShutdownUnderway},
        // A later version's notes, of kinds this one does not know.
        {"unknown note, monitoring", Reason::englishOnly("probing impossible: but not for long"), true, false,
         MonitorPhase::Monitoring},
        {"unknown note, not monitoring", Reason::englishOnly("monitoring resumed: not quite"), false, false,
         MonitorPhase::Stopped},
    };
    // Known kinds decide the phase. English-only notes fall back to the monitoring flag: true
    // gives Monitoring, false gives Stopped.
    for (const PhaseCase& entry : cases) {
        ServiceStateRead read;
        read.kind = ServiceStateRead::Kind::Running;
        read.state.note = entry.note;
        read.state.monitoring = entry.monitoring;
        if (entry.shutdown) read.state.shutdown = PublishedShutdown{1797110800, "db", ""};
        EXPECT_EQ(servicePhase(read), entry.phase) << entry.what;
    }
}

// What the window shows, as the view hands it over.
class RecordingMonitorView : public MonitorView {
public:
    void showNews(const presenter::News&) override {}
    // Keeps only the status and phase; phase starts at Stopped, so the holder test must see it
    // change to Monitoring.
    void showServiceState(const std::string& shownStatus, RowsShown, MonitorPhase shownPhase) override {
        status = shownStatus;
        phase = shownPhase;
    }
    void warn(std::string_view, const std::string&) override {}
    std::string status;
    MonitorPhase phase = MonitorPhase::Stopped;
};

// A quorbeld started with another --state-dir holds the files the window
// was opened on: the window said "quorbeld 未运行，本窗口不保护本机" while
// that service protected the machine.
TEST(ServiceViewHolderTest, AServicePublishingElsewhereIsNotCalledStopped) {
    testing::TemporaryDirectory stateDirectory;
    std::optional<long> holder = 4242;
    // The third argument reports the pid that holds the files. With 4242 and no state file, the
    // view says the state is published elsewhere, with phase Monitoring.
    ServiceView view(stateDirectory.path(), std::chrono::seconds(1), [&holder] { return holder; });
    RecordingMonitorView shown;
    view.setView(&shown, {});
    view.readNews();
    EXPECT_EQ(shown.status, presenter::texts::serviceStateElsewhere(4242, pathText(stateDirectory.path())));
    EXPECT_EQ(shown.phase, MonitorPhase::Monitoring);

    // Once it is gone, the window says so.
    holder.reset();
    view.readNews();
    EXPECT_TRUE(shown.status.starts_with(presenter::texts::serviceNotRunning(""))) << shown.status;
    EXPECT_EQ(shown.phase, MonitorPhase::Stopped);
}

// A service booted into an outage: the window says until when its start
// grace holds the silent hosts, in the window's own words.
TEST(ServiceStatusTextTest, SaysUntilWhenTheStartGraceHoldsSilentHosts) {
    ServiceStateRead read;
    read.kind = ServiceStateRead::Kind::Running;
    read.state.pid = 42;
    read.state.hosts = {PublishedHost{"网关", "127.0.0.1", "3ms", 0, "answered"},
                        PublishedHost{"db", "127.0.0.2", "-", 0, "waiting"}};
    read.state.trigger = PublishedTrigger{"any", 3, 3, kSummary};
    // db is the only host in the grace's waiting list, which is what puts the grace into the
    // status.
    read.state.startGrace = PublishedStartGrace{1797110880, 120, {"db"}};
    // The clock text comes from the same clockTime, so the expectation does not depend on the
    // local time zone.
    const std::string clock =
        presenter::texts::clockTime(std::chrono::system_clock::time_point(std::chrono::seconds(1797110880)));
    EXPECT_EQ(serviceStatusText(read),
              "显示 quorbeld（pid 42）的状态，本窗口不监测；1/2 台主机有响应；任意主机 0/3；启动宽限至 " + clock);
    // A grace that holds nobody is not worth the space.
    read.state.startGrace->waiting.clear();
    // With an empty waiting list, the grace part is dropped entirely.
    EXPECT_EQ(serviceStatusText(read), "显示 quorbeld（pid 42）的状态，本窗口不监测；1/2 台主机有响应；任意主机 0/3");
}

}  // namespace
}  // namespace quorbel
