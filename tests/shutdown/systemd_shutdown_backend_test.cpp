// Every bus call here goes to a private dbus-daemon the test starts, with
// python-dbusmock standing in for logind and the systemd manager.

#include "shutdown/systemd_shutdown_backend.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shutdown/shutdown_sequence.h"
#include "tests/support/mock_logind.h"
#include "tests/support/private_system_bus.h"
#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"

namespace quorbel::testing {
// Readable call lists in failure messages.
void PrintTo(const MockCall& call, std::ostream* out) {
    *out << call.method << "(";
    // Each argument is quoted and followed by a space, giving for example PowerOff("false" ).
    for (const std::string& argument : call.arguments) *out << "\"" << argument << "\" ";
    *out << ")";
}
}  // namespace quorbel::testing

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::DBusMock;
using testing::MockCall;
using testing::PrivateSystemBus;
using testing::RecordingPowerSwitch;

// The error the mock raises; refusal tests look for name, colon and text together in the status
// message.
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kRefusal = "refused by the test";

// 22 March 2016 19:51:41.123456 UTC.
const std::chrono::system_clock::time_point kWhen{1458676301123456us};
// kWhen's count as text: the mock records ScheduleShutdown's time as microseconds since the epoch.
constexpr const char* kWhenMicroseconds = "1458676301123456";
// Its time is not kWhen's; the backend passes the notice on unchanged, so the two need not agree.
constexpr const char* kNotice = "检测到断网，15秒后将关机！--Halvix：2016年3月22日19时51分26秒";

// Method names only, for checks where the arguments do not matter.
std::vector<std::string> methodsOf(const std::vector<MockCall>& calls) {
    std::vector<std::string> result;
    for (const MockCall& call : calls) result.push_back(call.method);
    return result;
}

// Each test gets a new private bus with two mocks and a backend given that bus's address; members
// are destroyed in reverse order, so the backend goes before the mocks and the bus.
class SystemdShutdownBackendTest : public ::testing::Test {
protected:
    enum class Service { Logind, Systemd };

    void SetUp() override {
        bus_ = std::make_unique<PrivateSystemBus>();
        logind_ = std::make_unique<DBusMock>(*bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager");
        systemd_ = std::make_unique<DBusMock>(*bus_, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                              "org.freedesktop.systemd1.Manager");
        // powerSwitch_ is a plain member, built before SetUp, so the reference handed to the
        // backend is valid here.
        backend_ = std::make_unique<SystemdShutdownBackend>(BusAddress::explicitAddress(bus_->address()), powerSwitch_);
    }

    // The methods the backend uses; `refused` answers with AccessDenied.
    void addMethods(const std::string& refused = "") {
        // Returns raise-error code for the refused method and empty code, a plain empty answer,
        // for the rest; "Manager.PowerOff" tells systemd's PowerOff from logind's.
        auto code = [&](const std::string& member) {
            return member == refused ? DBusMock::raiseError(kAccessDenied, kRefusal) : std::string();
        };
        // Signatures in D-Bus notation: "sb" is a string and a boolean, "st" a string and an
        // unsigned 64-bit number.
        logind_->addMethod("SetWallMessage", "sb", "", code("SetWallMessage"));
        logind_->addMethod("ScheduleShutdown", "st", "", code("ScheduleShutdown"));
        logind_->addMethod("PowerOff", "b", "", code("PowerOff"));
        systemd_->addMethod("PowerOff", "", "", code("Manager.PowerOff"));
    }

    std::unique_ptr<PrivateSystemBus> bus_;
    std::unique_ptr<DBusMock> logind_;
    std::unique_ptr<DBusMock> systemd_;
    RecordingPowerSwitch powerSwitch_;
    std::unique_ptr<SystemdShutdownBackend> backend_;
};

struct MethodCase {
    const char* name;
    Status (*call)(SystemdShutdownBackend&);
    std::vector<MockCall> logindCalls;
    std::vector<MockCall> systemdCalls;
    friend void PrintTo(const MethodCase& value, std::ostream* out) { *out << value.name; }
};

Status schedule(SystemdShutdownBackend& backend) { return backend.schedulePowerOff(kNotice, kWhen); }
Status orderly(SystemdShutdownBackend& backend) { return backend.powerOff(); }
Status forced(SystemdShutdownBackend& backend) { return backend.forcePowerOff(); }

// Delayed sets the notice with broadcasting on, then schedules "poweroff" at kWhen; Orderly calls
// logind's PowerOff non-interactively; Forced calls only the systemd manager.
const MethodCase kMethodCases[] = {
    {"Delayed",
     schedule,
     {{"SetWallMessage", {kNotice, "true"}}, {"ScheduleShutdown", {"poweroff", kWhenMicroseconds}}},
     {}},
    {"Orderly", orderly, {{"PowerOff", {"false"}}}, {}},
    {"Forced", forced, {}, {{"PowerOff", {}}}},
};

class BackendMethodTest : public SystemdShutdownBackendTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(BackendMethodTest, CallsTheServiceWithTheMethodsArguments) {
    addMethods();
    const Status status = GetParam().call(*backend_);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(logind_->calls(), GetParam().logindCalls);
    EXPECT_EQ(systemd_->calls(), GetParam().systemdCalls);
}

INSTANTIATE_TEST_SUITE_P(Methods, BackendMethodTest, ::testing::ValuesIn(kMethodCases),
                         [](const ::testing::TestParamInfo<MethodCase>& instance) { return instance.param.name; });

struct RefusalCase {
    const char* name;
    const char* refused;
    Status (*call)(SystemdShutdownBackend&);
    std::vector<std::string> logindMethods;  // called, refused or not
    friend void PrintTo(const RefusalCase& value, std::ostream* out) { *out << value.name; }
};

// A refused notice still fails the call as a whole, though ScheduleShutdown is made; Forced never
// touches logind.
const RefusalCase kRefusalCases[] = {
    // The power-off is still scheduled without the notice.
    {"Notice", "SetWallMessage", schedule, {"SetWallMessage", "ScheduleShutdown"}},
    {"Schedule", "ScheduleShutdown", schedule, {"SetWallMessage", "ScheduleShutdown"}},
    {"Orderly", "PowerOff", orderly, {"PowerOff"}},
    {"Forced", "Manager.PowerOff", forced, {}},
};

class BackendRefusalTest : public SystemdShutdownBackendTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BackendRefusalTest, RefusedCallIsAFailureWithTheError) {
    addMethods(GetParam().refused);
    const Status status = GetParam().call(*backend_);
    EXPECT_FALSE(status.ok());
    // Both the error name and its text must reach the message.
    EXPECT_NE(status.message().find(std::string(kAccessDenied) + ": " + kRefusal), std::string::npos)
        << status.message();
    EXPECT_EQ(methodsOf(logind_->calls()), GetParam().logindMethods);
}

INSTANTIATE_TEST_SUITE_P(Refusals, BackendRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& instance) { return instance.param.name; });

// The whole method 1 with the real clock: due 15 s after the call.
TEST_F(SystemdShutdownBackendTest, DelayedShutdownThroughTheSequenceIsDueInFifteenSeconds) {
    addMethods();
    quorbel::testing::TemporaryDirectory directory;
    SettingsStore settings(directory / "config.ini");
    ASSERT_TRUE(settings.write(settings::kShutdownType, "1").ok());
    quorbel::testing::FakeTaskRunner tasks;
    // The real clock, so the due time can only be bracketed by readings taken before and after
    // run().
    SystemWallClock clock;
    quorbel::testing::RecordingEventLog log;
    // No file-trust check is given here.
    ShutdownSequence sequence(settings, tasks, *backend_, clock, log);
    const auto microsecondsNow = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };

    const auto before = microsecondsNow();
    const ShutdownReport report = sequence.run(settings.load());
    const auto after = microsecondsNow();

    EXPECT_TRUE(report.status.ok()) << report.status.message();
    const std::vector<MockCall> calls = logind_->calls();
    ASSERT_EQ(methodsOf(calls), (std::vector<std::string>{"SetWallMessage", "ScheduleShutdown"}));
    // rfind from position 0 matches only at the start, so this checks the prefix.
    EXPECT_EQ(calls[0].arguments[0].rfind("检测到断网，15秒后将关机！--Halvix：", 0), 0u) << calls[0].arguments[0];
    ASSERT_EQ(calls[1].arguments.size(), 2u);
    const long long due = std::stoll(calls[1].arguments[1]);
    // Due 15 s, 15 000 000 µs, after a moment between the two readings.
    EXPECT_GE(due, before + 15'000'000);
    EXPECT_LE(due, after + 15'000'000);
}

// Asks the backend, expecting an answer: `expected`.
void expectSchedule(SystemdShutdownBackend& backend, PowerOffSchedule expected) {
    // Seeded with the opposite answer, so a call that leaves it untouched fails the check.
    PowerOffSchedule schedule =
        expected == PowerOffSchedule::Pending ? PowerOffSchedule::None : PowerOffSchedule::Pending;
    const Status asked = backend.scheduledPowerOff(schedule);
    ASSERT_TRUE(asked.ok()) << asked.message();
    EXPECT_EQ(schedule, expected);
}

// An administrator's `shutdown -c` empties logind's ScheduledShutdown: the
// power-off method 1 scheduled is seen pending, then no longer.
TEST(SystemdScheduledShutdownTest, ACancelledPowerOffIsSeenNoLongerPending) {
    PrivateSystemBus bus;
    // A stateful mock that keeps a scheduled shutdown until cancelled, unlike the fixture's plain
    // methods.
    const std::unique_ptr<DBusMock> logind = quorbel::testing::startMockLogind(bus);
    RecordingPowerSwitch powerSwitch;
    SystemdShutdownBackend backend(BusAddress::explicitAddress(bus.address()), powerSwitch);

    expectSchedule(backend, PowerOffSchedule::None);
    ASSERT_TRUE(backend.schedulePowerOff(kNotice, kWhen).ok());
    expectSchedule(backend, PowerOffSchedule::Pending);
    // Cancelled behind the backend's back, as an administrator would.
    logind->callMethod("CancelScheduledShutdown");
    expectSchedule(backend, PowerOffSchedule::None);
}

// A cancelled power-off leaves logind's notice behind, and logind would
// announce a later shutdown, by anyone, with it: the notice logind had
// before is put back, unless someone set another since.
TEST(SystemdScheduledShutdownTest, AWithdrawnNoticeIsTheOneLogindHadBefore) {
    PrivateSystemBus bus;
    const std::unique_ptr<DBusMock> logind = quorbel::testing::startMockLogind(bus);
    RecordingPowerSwitch powerSwitch;
    SystemdShutdownBackend backend(BusAddress::explicitAddress(bus.address()), powerSwitch);
    // A second backend on the same bus stands in for someone else setting a notice.
    SystemdShutdownBackend other(BusAddress::explicitAddress(bus.address()), powerSwitch);

    ASSERT_TRUE(backend.schedulePowerOff(kNotice, kWhen).ok());
    std::optional<ScheduledShutdown> found;
    ASSERT_TRUE(backend.scheduledShutdown(found).ok());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type, "poweroff");
    EXPECT_EQ(found->when, kWhen);
    EXPECT_EQ(found->notice, kNotice);
    logind->callMethod("CancelScheduledShutdown");
    ASSERT_TRUE(backend.scheduledShutdown(found).ok());
    EXPECT_FALSE(found);

    const Status withdrawn = backend.withdrawNotice();
    EXPECT_TRUE(withdrawn.ok()) << withdrawn.message();
    std::vector<MockCall> calls = logind->calls();
    ASSERT_FALSE(calls.empty());
    // The notice is set back to what the fresh mock held before the first schedule: an empty text
    // with broadcasting off.
    EXPECT_EQ(calls.back(), (MockCall{"SetWallMessage", {"", "false"}}));
    // Withdrawn once: nothing of this backend's is left to withdraw.
    const std::size_t before = logind->calls().size();
    EXPECT_TRUE(backend.withdrawNotice().ok());
    // No bus call is made at all the second time.
    EXPECT_EQ(logind->calls().size(), before);

    // Another notice set since stands.
    ASSERT_TRUE(backend.schedulePowerOff(kNotice, kWhen).ok());
    ASSERT_TRUE(other.schedulePowerOff("maintenance", kWhen).ok());
    const std::size_t withOthers = logind->calls().size();
    EXPECT_TRUE(backend.withdrawNotice().ok());
    // The other backend's notice replaced ours, so withdrawing makes no call and leaves it
    // standing.
    EXPECT_EQ(logind->calls().size(), withOthers);
}

// A restarted service found its predecessor's power-off: once that was
// cancelled, the notice goes, to nothing, since what it replaced is unknown;
// whether logind broadcasts at all is left as it is.
TEST(SystemdScheduledShutdownTest, ANoticeTakenOverFromAnEarlierRunIsCleared) {
    PrivateSystemBus bus;
    const std::unique_ptr<DBusMock> logind = quorbel::testing::startMockLogind(bus);
    RecordingPowerSwitch powerSwitch;
    SystemdShutdownBackend earlier(BusAddress::explicitAddress(bus.address()), powerSwitch);
    SystemdShutdownBackend restarted(BusAddress::explicitAddress(bus.address()), powerSwitch);
    ASSERT_TRUE(earlier.schedulePowerOff(kNotice, kWhen).ok());
    logind->callMethod("CancelScheduledShutdown");

    // The restarted backend adopts the notice text found from the earlier run.
    restarted.takeOverNotice(kNotice);
    EXPECT_TRUE(restarted.withdrawNotice().ok());

    // The text is emptied and the flag sent is true, the one the cancelled schedule had set.
    EXPECT_EQ(logind->calls().back(), (MockCall{"SetWallMessage", {"", "true"}}));
}

// A refused schedule brings no power-off, so its notice goes at once.
TEST_F(SystemdShutdownBackendTest, ARefusedScheduleWithdrawsItsNoticeAtOnce) {
    logind_->addTextProperty("WallMessage", "planned maintenance");
    logind_->addFlagProperty("EnableWallMessages", true);
    // The mock stores SetWallMessage's arguments into the two properties, so the backend can read
    // back what was there before.
    logind_->addMethod("SetWallMessage", "sb", "",
                       "self.Set('org.freedesktop.login1.Manager', 'WallMessage', dbus.String(args[0]))\n"
                       "self.Set('org.freedesktop.login1.Manager', 'EnableWallMessages', dbus.Boolean(args[1]))");
    logind_->addMethod("ScheduleShutdown", "st", "", DBusMock::raiseError(kAccessDenied, kRefusal));

    EXPECT_FALSE(backend_->schedulePowerOff(kNotice, kWhen).ok());

    // Set, refused schedule, then the earlier text and flag put back.
    EXPECT_EQ(logind_->calls(), (std::vector<MockCall>{{"SetWallMessage", {kNotice, "true"}},
                                                       {"ScheduleShutdown", {"poweroff", kWhenMicroseconds}},
                                                       {"SetWallMessage", {"planned maintenance", "true"}}}));
}

TEST_F(SystemdShutdownBackendTest, ALogindThatDoesNotSayIsAFailureNamingTheProperty) {
    // addMethods adds no ScheduledShutdown property, so reading it fails.
    addMethods();
    PowerOffSchedule schedule = PowerOffSchedule::Pending;
    const Status asked = backend_->scheduledPowerOff(schedule);
    EXPECT_FALSE(asked.ok());
    EXPECT_NE(asked.message().find("org.freedesktop.login1.Manager.ScheduledShutdown"), std::string::npos)
        << asked.message();
}

// Exit codes of a body run isolated from the system bus.
enum : int { kBodySucceeded = 0, kBodyFailed = 1, kIsolationFailed = 2, kUnsafe = 3 };

// Runs `body` in a child with a private mount namespace in which the
// machine's system bus socket is covered, so that not even a fault in the
// code under test can reach it. Returns the child's exit code.
template <typename Body>
int runIsolatedFromSystemBus(Body body) {
    const pid_t child = fork();
    if (child < 0) return kIsolationFailed;
    if (child == 0) {
        // A private mount namespace with every mount made private, so covering a directory below
        // is not seen outside this child.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(kIsolationFailed);
        // An empty tmpfs mounted over /run/dbus hides whatever socket was there.
        if (access("/run/dbus", F_OK) == 0 && mount("tmpfs", "/run/dbus", "tmpfs", 0, nullptr) != 0)
            _exit(kIsolationFailed);
        // Both usual socket paths are checked, since /var/run may not point to /run.
        const bool socketHidden =
            access("/run/dbus/system_bus_socket", F_OK) != 0 && access("/var/run/dbus/system_bus_socket", F_OK) != 0;
        // The body never runs while a system bus socket is still reachable.
        if (!socketHidden) _exit(kUnsafe);
        // _exit skips the copied process's exit handlers and test-framework cleanup.
        _exit(body() ? kBodySucceeded : kBodyFailed);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // A child killed by a signal counts as kUnsafe.
    return WIFEXITED(status) ? WEXITSTATUS(status) : kUnsafe;
}

// The production choice finds the bus through DBUS_SYSTEM_BUS_ADDRESS.
TEST_F(SystemdShutdownBackendTest, SystemBusChoiceHonoursTheSystemBusAddress) {
    addMethods();
    // Copied before the fork, so the child has the address without touching the fixture.
    const std::string address = bus_->address();
    const int exitCode = runIsolatedFromSystemBus([&] {
        if (getauxval(AT_SECURE) != 0) _exit(kUnsafe);  // the variable would be ignored
        if (setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1) != 0) _exit(kUnsafe);
        const char* set = getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // Read back to be sure the variable took effect before trusting the result.
        if (!set || address != set) _exit(kUnsafe);
        RecordingPowerSwitch unused;
        // With the socket hidden, the call can only reach the private bus through the variable.
        return SystemdShutdownBackend(BusAddress::systemBus(), unused).powerOff().ok();
    });
    if (exitCode == kIsolationFailed) GTEST_SKIP() << "cannot create a mount namespace here (needs root)";
    ASSERT_EQ(exitCode, kBodySucceeded);
    // The mock runs in its own process, so the child's call is recorded there for the parent to
    // see.
    EXPECT_EQ(logind_->calls(), (std::vector<MockCall>{{"PowerOff", {"false"}}}));
}

// An empty explicit address must never fall back to the system bus.
TEST(SystemdShutdownBackendWithoutBusTest, EmptyAddressConnectsNowhere) {
    const int exitCode = runIsolatedFromSystemBus([] {
        RecordingPowerSwitch unused;
        const Status status = SystemdShutdownBackend(BusAddress::explicitAddress(""), unused).powerOff();
        // Run isolated, so any fallback to the system bus would find no socket and fail
        // differently.
        return !status.ok() && status.message().find("no address") != std::string::npos;
    });
    if (exitCode == kIsolationFailed) GTEST_SKIP() << "cannot create a mount namespace here (needs root)";
    EXPECT_EQ(exitCode, kBodySucceeded);
}

TEST(SystemdShutdownBackendWithoutBusTest, UnreachableBusIsAFailure) {
    quorbel::testing::TemporaryDirectory directory;
    RecordingPowerSwitch powerSwitch;
    // A path in a fresh directory that no bus listens on.
    SystemdShutdownBackend backend(BusAddress::explicitAddress("unix:path=" + (directory / "no-bus").string()),
                                   powerSwitch);
    const Status status = backend.powerOff();
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find("cannot connect"), std::string::npos) << status.message();
}

TEST(SystemdShutdownBackendWithoutBusTest, ImmediatePowerOffGoesThroughThePowerSwitch) {
    RecordingPowerSwitch powerSwitch;
    // The switch's failure message is expected back unchanged.
    powerSwitch.setResult(Status::failure("reboot(RB_POWER_OFF) failed: Operation not permitted"));
    // The address leads nowhere, so only a call that bypasses the bus can end in the switch's
    // message.
    SystemdShutdownBackend backend(BusAddress::explicitAddress("unix:path=/nonexistent/bus"), powerSwitch);
    const Status status = backend.powerOffImmediately();
    // The switch is asked exactly once.
    EXPECT_EQ(powerSwitch.calls(), 1);
    EXPECT_EQ(status.message(), "reboot(RB_POWER_OFF) failed: Operation not permitted");
}

}  // namespace
}  // namespace quorbel
