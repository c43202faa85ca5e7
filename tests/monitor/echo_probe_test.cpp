/*
 * Runs the system echo prober against real hosts: loopback in this process's own network, and two
 * network namespaces joined by a veth link. In that link the server side can be silenced, cut off
 * or turned into a router that reports failed deliveries. Every namespaced probe runs on a thread
 * that has entered the client namespace, so its echo cannot leave through this machine's
 * interfaces. Each scenario runs twice, once with ping sockets allowed and once with only raw
 * sockets, and chooseSocketPath confirms the path before the probe. Further tests check that a
 * raw-socket probe ignores other probes' and forged replies, and that a process without raw-socket
 * capability reports a local failure.
 */
#include "monitor/echo_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/capability.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "monitor/icmp_packet.h"
#include "tests/support/network_namespace.h"
#include "tests/support/waited_echo.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::NetworkNamespace;
using testing::VethNetwork;

// Sentinels that runProbe leaves in place when the completion carries no status text, so a test
// can tell "no status at all" from status 0 or an empty text.
constexpr const char* kUntouched = "untouched";
constexpr std::uint32_t kUntouchedStatus = 12345;

// Returns the address as inet_pton stores it, in network order, which is the form the reply's
// address is compared in; text that does not parse adds a test failure.
std::uint32_t ipv4Address(const std::string& text) {
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &parsed), 1) << text;
    return parsed.s_addr;
}

// One probe's outcome: the result, the reply and text as the completion gave them, and the wall
// time from start to completion.
struct ProbeRun {
    ProbeResult result;
    EchoReply reply;
    std::string statusText = kUntouched;
    std::chrono::milliseconds wall{0};
};

// Times the whole probe, including the wait for its completion, on the steady clock, so tests can
// tell an end at the deadline from an early one. Reply and text are copied only when the
// completion has a status text; otherwise the sentinels stay.
ProbeRun runProbe(const std::string& host, int timeoutMs) {
    ProbeRun run;
    run.reply.status = kUntouchedStatus;
    SystemEchoProber prober;
    const auto start = std::chrono::steady_clock::now();
    const EchoCompletion completion = testing::probeAndWait(prober, host, timeoutMs);
    run.result = completion.result;
    if (completion.statusText) {
        run.reply = completion.reply;
        run.statusText = *completion.statusText;
    }
    run.wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return run;
}

// Probes from a thread inside `space` only, never from this machine's own network.
ProbeRun runProbeInside(const NetworkNamespace& space, const std::string& host, int timeoutMs) {
    ProbeRun run;
    // When the namespace cannot be entered the lambda never runs and run keeps its default value,
    // so the expectation below is what reports the failure.
    const bool entered = space.runInside([&] { run = runProbe(host, timeoutMs); });
    EXPECT_TRUE(entered) << "cannot enter network namespace " << space.name();
    return run;
}

// Skips rather than fails when the machine refuses ICMP sockets. Otherwise the reply's round-trip
// time must equal the result's elapsedMs exactly, and the reply must come from loopback itself.
TEST(EchoProbeTest, LoopbackAnswersQuickly) {
    const ProbeRun run = runProbe("127.0.0.1", 2000);
    if (run.result.localFailure)
        GTEST_SKIP() << "this machine allows no ICMP socket: " << run.result.localFailure->english();
    EXPECT_GE(run.result.elapsedMs, 0);
    EXPECT_LT(run.result.elapsedMs, 1000);
    EXPECT_EQ(run.statusText, "成功");
    EXPECT_EQ(run.reply.status, static_cast<std::uint32_t>(EchoSuccess));
    EXPECT_EQ(run.reply.address, ipv4Address("127.0.0.1"));
    EXPECT_EQ(run.reply.roundTripTime, static_cast<std::uint32_t>(run.result.elapsedMs));
    EXPECT_GT(run.reply.ttl, 0);
}

enum class SocketPath { Ping, Raw };

// Ping sockets are allowed or refused per network namespace; the check that
// follows makes sure the probe really takes the path the test is about.
::testing::AssertionResult chooseSocketPath(VethNetwork& network, SocketPath path) {
    // "0 2147483647" covers every group id, so any process may open ping sockets; "1 0" is an
    // empty range that refuses them all and leaves only the raw path.
    const char* range = path == SocketPath::Ping ? "0 2147483647" : "1 0";
    if (!network.client().setSysctl("net.ipv4.ping_group_range", range)) {
        return ::testing::AssertionFailure() << network.failures();
    }
    bool pingSocketOpens = false;
    const bool entered = network.client().runInside([&] {
        // A datagram ICMP socket is the kind ping_group_range governs, so whether it opens shows
        // which setting is in force.
        const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        pingSocketOpens = descriptor >= 0;
        if (descriptor >= 0) ::close(descriptor);
    });
    if (!entered) return ::testing::AssertionFailure() << "cannot enter " << network.client().name();
    // Fails when the namespace did not take the setting, since the scenario would otherwise
    // silently test the other path.
    if (pingSocketOpens != (path == SocketPath::Ping)) {
        return ::testing::AssertionFailure() << "ping sockets " << (pingSocketOpens ? "open" : "are refused")
                                             << " with ping_group_range \"" << range << '"';
    }
    return ::testing::AssertionSuccess();
}

class EchoProbeNamespaceTest : public ::testing::Test {
protected:
    // Skips when the machine cannot build veth namespaces; otherwise every test starts from a
    // freshly built pair.
    void SetUp() override {
        if (auto reason = VethNetwork::unavailableReason()) GTEST_SKIP() << *reason;
        network_ = std::make_unique<VethNetwork>();
        ASSERT_TRUE(network_->ready()) << network_->failures();
    }

    std::unique_ptr<VethNetwork> network_;
};

// Inside the namespace nothing but the veth link exists, so even a resolver
// that invents addresses could not send our echo anywhere.
TEST_F(EchoProbeNamespaceTest, UnresolvableTextIsAMissWithoutStatus) {
    // The inputs are a name in the reserved .invalid domain, an octet above 255, an empty string,
    // and a literal followed by an embedded NUL and junk; the length 14 keeps the NUL and the junk
    // in the string. Each must be a miss with no local failure and no status text.
    const std::string hosts[] = {"no-such-host.invalid", "999.1.1.1", "", std::string("127.0.0.1\0junk", 14)};
    for (const std::string& host : hosts) {
        const ProbeRun run = runProbeInside(network_->client(), host, 300);
        EXPECT_EQ(run.result.elapsedMs, -1) << host;
        EXPECT_FALSE(run.result.localFailure) << host;
        EXPECT_EQ(run.statusText, kUntouched) << host;
        EXPECT_EQ(run.reply.status, kUntouchedStatus) << host;
    }
}

// The server becomes a router that reports failed deliveries without delay.
bool makeServerARouter(VethNetwork& network) {
    // ip_forward lets the server route the client's packets onward, and an icmp_ratelimit of 0
    // lifts the kernel's limit on ICMP errors, so every failed forward is reported at once.
    return network.server().setSysctl("net.ipv4.ip_forward", "1") &&
           network.server().setSysctl("net.ipv4.icmp_ratelimit", "0");
}

bool routeThroughServer(VethNetwork& network, const char* prefix) {
    // Sends the client's traffic for the prefix to the server's veth address, making the server
    // the next hop.
    return network.client().ip({"route", "add", prefix, "via", VethNetwork::kServerAddress});
}

bool leaveAsIs(VethNetwork&) { return true; }
bool silenceServer(VethNetwork& network) { return network.silenceServer(); }
bool cutLinkAtServer(VethNetwork& network) { return network.cutLinkAtServer(); }
bool cutLinkAtClient(VethNetwork& network) { return network.cutLinkAtClient(); }

bool unreachableRouteAtServer(VethNetwork& network) {
    return makeServerARouter(network) && routeThroughServer(network, "10.200.1.0/24") &&
           network.server().ip({"route", "add", "unreachable", "10.200.1.1"});
}

bool noRouteAtServer(VethNetwork& network) {
    return makeServerARouter(network) && routeThroughServer(network, "10.200.2.0/24");
}

// The server would send the packet back to the client, but it arrives with no hops left.
bool ttlRunsOutAtServer(VethNetwork& network) {
    // The client's default TTL of 1 lets the request reach the server but not be forwarded on, so
    // the server reports time exceeded.
    return makeServerARouter(network) && routeThroughServer(network, "10.200.3.0/24") &&
           network.server().ip({"route", "add", "10.200.3.0/24", "via", VethNetwork::kClientAddress}) &&
           network.client().setSysctl("net.ipv4.ip_default_ttl", "1");
}

// A scenario: arrange prepares the namespaces and returns false when a step fails. The target is
// probed with the given timeout, and statusText and responder are what the completion must show.
struct Scenario {
    const char* name;
    bool (*arrange)(VethNetwork&);
    const char* target;
    int timeoutMs;
    const char* statusText;
    const char* responder;  // nullptr when nobody answers
};

constexpr const char* kAnswered = "成功";
constexpr const char* kTimedOut = "请求超时";

// The two silent scenarios use 300 ms because they must run to the deadline; the others end early,
// and their 3000 ms gives room to prove it. LinkCutHere ends at once from the client's own
// refusal, so it has no responder.
const Scenario kScenarios[] = {
    {"HostAnswers", leaveAsIs, VethNetwork::kServerAddress, 3000, kAnswered, VethNetwork::kServerAddress},
    {"HostIgnoresEcho", silenceServer, VethNetwork::kServerAddress, 300, kTimedOut, nullptr},
    {"LinkCutAtHost", cutLinkAtServer, VethNetwork::kServerAddress, 300, kTimedOut, nullptr},
    {"LinkCutHere", cutLinkAtClient, VethNetwork::kServerAddress, 3000, "目标网络不可到达", nullptr},
    {"RouterReportsHostUnreachable", unreachableRouteAtServer, "10.200.1.1", 3000, "目标主机不可到达",
     VethNetwork::kServerAddress},
    {"RouterReportsNetworkUnreachable", noRouteAtServer, "10.200.2.1", 3000, "目标网络不可到达",
     VethNetwork::kServerAddress},
    {"RouterReportsTtlExpired", ttlRunsOutAtServer, "10.200.3.1", 3000, "ttl   响应超时", VethNetwork::kServerAddress},
};

// gtest uses these overloads to print parameter values in failure messages.
void PrintTo(SocketPath path, std::ostream* out) { *out << (path == SocketPath::Ping ? "ping socket" : "raw socket"); }
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class EchoProbeNetworkTest : public EchoProbeNamespaceTest,
                             public ::testing::WithParamInterface<std::tuple<SocketPath, Scenario>> {};

TEST_P(EchoProbeNetworkTest, OnlyTheTargetsEchoReplyCountsAsAnswered) {
    const auto& [path, scenario] = GetParam();
    ASSERT_TRUE(chooseSocketPath(*network_, path));
    ASSERT_TRUE(scenario.arrange(*network_)) << network_->failures();

    const ProbeRun run = runProbeInside(network_->client(), scenario.target, scenario.timeoutMs);

    ASSERT_FALSE(run.result.localFailure) << run.result.localFailure->english();
    EXPECT_EQ(run.statusText, scenario.statusText);
    // An address of 0 is expected when nobody answered.
    EXPECT_EQ(run.reply.address, scenario.responder ? ipv4Address(scenario.responder) : 0u);
    if (scenario.statusText == kAnswered) {
        EXPECT_GE(run.result.elapsedMs, 0);
        EXPECT_LT(run.result.elapsedMs, 1000);
        // 64 is the Linux default TTL, and a reply straight over the veth link arrives with it
        // undecremented.
        EXPECT_EQ(run.reply.ttl, 64);
    } else {
        EXPECT_EQ(run.result.elapsedMs, -1);
    }
    // A timeout must last at least the whole timeout. Every other outcome must end in under half
    // of it; for example, a 3000 ms scenario must end before 1500 ms.
    if (scenario.statusText == kTimedOut) {
        EXPECT_GE(run.wall.count(), scenario.timeoutMs) << "gave up before the timeout";
    } else {
        EXPECT_LT(run.wall.count(), scenario.timeoutMs / 2) << "should end at once, not at the deadline";
    }
}

// Builds names such as PingSocketHostAnswers; gtest requires these to be unique and alphanumeric.
std::string scenarioTestName(const ::testing::TestParamInfo<EchoProbeNetworkTest::ParamType>& info) {
    const bool ping = std::get<0>(info.param) == SocketPath::Ping;
    return std::string(ping ? "PingSocket" : "RawSocket") + std::get<1>(info.param).name;
}

// Two socket paths times seven scenarios give fourteen tests.
INSTANTIATE_TEST_SUITE_P(Scenarios, EchoProbeNetworkTest,
                         ::testing::Combine(::testing::Values(SocketPath::Ping, SocketPath::Raw),
                                            ::testing::ValuesIn(kScenarios)),
                         scenarioTestName);

// Echo replies from the server's address with identifiers of nobody's probe.
void injectForeignReplies(const std::atomic<bool>& done, std::atomic<int>& injected) {
    // Without a raw socket the thread returns at once with injected still 0, which the test's
    // final check catches.
    const int descriptor = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (descriptor < 0) return;
    sockaddr_in client{};
    client.sin_family = AF_INET;
    client.sin_addr.s_addr = ipv4Address(VethNetwork::kClientAddress);
    std::mt19937 random(std::random_device{}());
    while (!done) {
        // The identifier and sequence are random. The message is built as a request, turned into a
        // reply by its type byte, and re-checksummed with the checksum field zeroed first.
        auto reply =
            buildEchoRequest(EchoTag{static_cast<std::uint16_t>(random()), static_cast<std::uint16_t>(random())});
        reply[0] = kIcmpEchoReplyType;
        reply[2] = reply[3] = 0;
        const std::uint16_t checksum = internetChecksum(reply);
        reply[2] = static_cast<std::uint8_t>(checksum >> 8);
        reply[3] = static_cast<std::uint8_t>(checksum);
        // Only a send of the whole message counts as injected.
        if (::sendto(descriptor, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&client),
                     sizeof client) == static_cast<ssize_t>(reply.size())) {
            ++injected;
        }
        std::this_thread::sleep_for(1ms);
    }
    ::close(descriptor);
}

// A raw socket sees every ICMP packet of its namespace: while one probe waits
// on a silent host, replies to neighbouring probes and forged replies from the
// silent host's own address arrive, and none of them may end its wait.
//
// On a loaded machine a neighbour's reply may wait in its socket for over a
// second before the prober's thread reads it; it still counts from when it
// came, so the neighbours' one-second wait holds. A reply lost, or taken by
// another probe, leaves its own probe without it (and the taker with a
// stranger's address): a neighbour's failure either way.
TEST_F(EchoProbeNamespaceTest, RawProbeTakesOnlyItsOwnReply) {
    // The neighbours' timeout is one second, so an answer counted late would turn into a neighbour
    // failure.
    constexpr int kNeighbourTimeoutMs = 1000;
    ASSERT_TRUE(chooseSocketPath(*network_, SocketPath::Raw));
    ASSERT_TRUE(network_->silenceServer()) << network_->failures();

    std::atomic<bool> done{false};
    std::atomic<int> injected{0};
    std::atomic<int> neighbourAnswers{0};
    std::atomic<int> neighbourFailures{0};
    std::atomic<int> threadsOutside{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        if (!network_->server().enterOnThisThread()) {
            ++threadsOutside;
            return;
        }
        injectForeignReplies(done, injected);
    });
    for (int neighbour = 0; neighbour < 4; ++neighbour) {
        threads.emplace_back([&, neighbour] {
            if (!network_->client().enterOnThisThread()) {
                ++threadsOutside;
                return;
            }
            const std::string own = "127.0.0." + std::to_string(neighbour + 2);
            while (!done) {
                const ProbeRun run = runProbe(own, kNeighbourTimeoutMs);
                // An answer from any other address counts as a failure, since it means a probe
                // took a reply meant for someone else.
                const bool answeredByOwn = run.result.elapsedMs >= 0 && run.reply.address == ipv4Address(own);
                ++(answeredByOwn ? neighbourAnswers : neighbourFailures);
            }
        });
    }
    // The silent probe starts once neighbours' replies and forged ones are
    // arriving, however slowly the threads got going.
    const auto under = std::chrono::steady_clock::now() + 30s;
    // Waits until both forged replies and neighbours' answers are flowing, but stops early on any
    // failure, on a thread stuck outside, or after 30 s.
    while (!(injected > 0 && neighbourAnswers > 0) && neighbourFailures == 0 && threadsOutside == 0 &&
           std::chrono::steady_clock::now() < under) {
        std::this_thread::sleep_for(10ms);
    }
    // The silent probe targets the silenced server for 500 ms while every other reply is arriving.
    const ProbeRun silent = runProbeInside(network_->client(), VethNetwork::kServerAddress, 500);
    // All threads are stopped and joined before any counter is checked, so the counts are final.
    done = true;
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(threadsOutside, 0);
    EXPECT_EQ(silent.result.elapsedMs, -1);
    EXPECT_EQ(silent.statusText, kTimedOut);
    EXPECT_EQ(silent.reply.address, 0u);
    EXPECT_GT(injected, 0);
    EXPECT_GT(neighbourAnswers, 0);
    EXPECT_EQ(neighbourFailures, 0);
}

// A plain struct with a fixed text buffer, so the child can write it through the pipe as raw bytes
// and the parent can read it back the same way.
struct ChildReport {
    bool entered = false;
    bool capabilityDropped = false;
    int elapsedMs = 0;
    bool hasLocalFailure = false;
    bool statusTouched = false;
    char localFailure[256] = {};
};

// Clears CAP_NET_RAW from both the effective and the permitted sets, so the process cannot take it
// back and raw ICMP sockets are refused.
bool dropRawSocketCapability() {
    cap_t capabilities = ::cap_get_proc();
    if (!capabilities) return false;
    const cap_value_t rawSocket[] = {CAP_NET_RAW};
    const bool dropped = ::cap_set_flag(capabilities, CAP_EFFECTIVE, 1, rawSocket, CAP_CLEAR) == 0 &&
                         ::cap_set_flag(capabilities, CAP_PERMITTED, 1, rawSocket, CAP_CLEAR) == 0 &&
                         ::cap_set_proc(capabilities) == 0;
    ::cap_free(capabilities);
    return dropped;
}

// Runs in a forked child: keeps to plain calls, reports through the pipe, never returns.
[[noreturn]] void probeWithoutIcmpSockets(const NetworkNamespace& space, int reportPipe) {
    ChildReport report;
    report.entered = space.enterOnThisThread();
    // The capability is dropped only inside the namespace, where ping sockets were already
    // refused, so no ICMP socket is left to the child.
    report.capabilityDropped = report.entered && dropRawSocketCapability();
    if (report.capabilityDropped) {
        SystemEchoProber prober;
        const EchoCompletion completion = testing::probeAndWait(prober, "127.0.0.1", 300);
        const ProbeResult& result = completion.result;
        report.elapsedMs = result.elapsedMs;
        report.hasLocalFailure = result.localFailure.has_value();
        if (result.localFailure) {
            // Copies at most 255 bytes; the last byte stays zero from initialisation, so the text
            // is always terminated.
            std::strncpy(report.localFailure, result.localFailure->english().c_str(), sizeof report.localFailure - 1);
        }
        report.statusTouched = completion.statusText.has_value();
    }
    const ssize_t written = ::write(reportPipe, &report, sizeof report);
    ::_exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
}

TEST_F(EchoProbeNamespaceTest, RefusedIcmpSocketsAreReportedAsLocal) {
    ASSERT_TRUE(chooseSocketPath(*network_, SocketPath::Raw));
    int pipeEnds[2];
    // O_CLOEXEC keeps the pipe ends out of any program the prober might start.
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    // Only the child enters this call, and the call never returns.
    if (child == 0) probeWithoutIcmpSockets(network_->client(), pipeEnds[1]);
    ::close(pipeEnds[1]);
    ChildReport report;
    const ssize_t received = ::read(pipeEnds[0], &report, sizeof report);
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A short read means the child failed before reporting; its wait status is printed to show
    // how.
    ASSERT_EQ(received, static_cast<ssize_t>(sizeof report)) << "child wait status " << status;

    ASSERT_TRUE(report.entered);
    ASSERT_TRUE(report.capabilityDropped);
    EXPECT_EQ(report.elapsedMs, -1);
    EXPECT_TRUE(report.hasLocalFailure);
    EXPECT_STRNE(report.localFailure, "");
    // A local failure must end the probe without a status text, so it is never recorded as a miss
    // status.
    EXPECT_FALSE(report.statusTouched);
}

}  // namespace
}  // namespace quorbel
