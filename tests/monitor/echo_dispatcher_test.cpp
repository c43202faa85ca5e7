// The single-thread prober against real sockets: many echoes out at once on
// one socket per family, replies and error reports that must find their own
// echo, and a socket that fails under them. Everything runs in network
// namespaces of the tests' own, except the probes of this machine's loopback.
#include "monitor/echo_dispatcher.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "monitor/echo_probe.h"
#include "monitor/icmp_socket.h"
#include "monitor/probe_round.h"
#include "tests/support/delayed_echo_responder.h"
#include "tests/support/network_namespace.h"
#include "tests/support/recording_monitor_events.h"
#include "tests/support/waited_echo.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::DelayedEchoResponder;
using testing::NetworkNamespace;
using testing::RecordingMonitorEvents;
using testing::VethNetwork;

constexpr const char* kAnswered = "成功";
constexpr const char* kServerIpv6 = "fd00:200::2";
constexpr const char* kClientIpv6 = "fd00:200::1";

// The server's many hosts: every address of 10.200.1.0/24 is its own.
std::string hostAddress(int index) { return "10.200.1." + std::to_string(index + 1); }

std::uint32_t ipv4Value(const std::string& text) { return resolveAddress(text).value_or(IpAddress{}).ipv4Value(); }

// Completions in the order they came, each with its request's index.
class CompletionLog {
public:
    ProbeCallback callbackFor(std::size_t index) {
        // Notified under the lock: the test may drop the log as soon as it sees the last one.
        return [this, index](const EchoCompletion& completion) {
            std::lock_guard lock(mutex_);
            ended_.emplace_back(index, completion);
            changed_.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ended_.size() >= count; });
    }
    std::vector<std::pair<std::size_t, EchoCompletion>> ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    std::map<std::size_t, EchoCompletion> byIndex() {
        std::map<std::size_t, EchoCompletion> indexed;
        for (auto& [index, completion] : ended()) indexed.emplace(index, completion);
        return indexed;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::size_t, EchoCompletion>> ended_;
};

// Starts one echo per host, all in one call, and waits for every outcome.
std::map<std::size_t, EchoCompletion> probeAll(EchoProber& prober, const std::vector<std::string>& hosts, int timeoutMs,
                                               CompletionLog& log) {
    std::vector<ProbeRequest> requests;
    for (std::size_t index = 0; index < hosts.size(); ++index) {
        requests.push_back(ProbeRequest{hosts[index], timeoutMs, log.callbackFor(index)});
    }
    prober.startProbes(std::move(requests));
    EXPECT_TRUE(log.waitFor(hosts.size(), std::chrono::milliseconds(timeoutMs) * 3)) << "an echo never ended";
    return log.byIndex();
}

// A prober whose thread, and so whose sockets, live inside `space`.
std::shared_ptr<SystemEchoProber> proberInside(const NetworkNamespace& space) {
    std::shared_ptr<SystemEchoProber> prober;
    EXPECT_TRUE(space.runInside([&] { prober = std::make_shared<SystemEchoProber>(); }));
    return prober;
}

// The responder counts a reply once it is sent, which may be after the
// prober already took it.
int answeredSoon(const DelayedEchoResponder& responder, int expected) {
    for (int attempt = 0; attempt < 200 && responder.answeredCount() < expected; ++attempt) {
        std::this_thread::sleep_for(5ms);
    }
    return responder.answeredCount();
}

enum class SocketPath { Ping, Raw };

void PrintTo(SocketPath path, std::ostream* out) { *out << (path == SocketPath::Ping ? "ping socket" : "raw socket"); }

std::string pathName(const ::testing::TestParamInfo<SocketPath>& info) {
    return info.param == SocketPath::Ping ? "PingSocket" : "RawSocket";
}

// The client's hosts all sit behind the server: 10.200.1.0/24 is local to
// it, and it has an IPv6 address on the link too.
class DispatcherNetworkTest : public ::testing::TestWithParam<SocketPath> {
protected:
    void SetUp() override {
        if (auto reason = VethNetwork::unavailableReason()) GTEST_SKIP() << *reason;
        network_ = std::make_unique<VethNetwork>();
        ASSERT_TRUE(network_->ready()) << network_->failures();
        ASSERT_TRUE(network_->server().ip({"route", "add", "local", "10.200.1.0/24", "dev", "lo"}) &&
                    network_->client().ip({"route", "add", "10.200.1.0/24", "via", VethNetwork::kServerAddress}))
            << network_->failures();
        if (!network_->client().ip({"-6", "addr", "add", std::string(kClientIpv6) + "/64", "dev",
                                    VethNetwork::kClientInterface, "nodad"}) ||
            !network_->server().ip({"-6", "addr", "add", std::string(kServerIpv6) + "/64", "dev",
                                    VethNetwork::kServerInterface, "nodad"})) {
            GTEST_SKIP() << "no IPv6 in network namespaces here:\n" << network_->failures();
        }
        ASSERT_TRUE(chooseSocketPath(GetParam()));
    }

    // Only a responder may answer, never the server's kernel.
    void silenceServer() {
        ASSERT_TRUE(network_->silenceServer() && network_->server().setSysctl("net.ipv6.icmp.echo_ignore_all", "1"))
            << network_->failures();
    }

    // Ping sockets are allowed or refused per namespace, for both families.
    ::testing::AssertionResult chooseSocketPath(SocketPath path) {
        const char* range = path == SocketPath::Ping ? "0 2147483647" : "1 0";
        if (!network_->client().setSysctl("net.ipv4.ping_group_range", range)) {
            return ::testing::AssertionFailure() << network_->failures();
        }
        bool pingSocketOpens = false;
        network_->client().runInside(
            [&] { pingSocketOpens = openIcmpSocket(IcmpSocketKind::Ping, IpFamily::V6).socket.valid(); });
        if (pingSocketOpens != (path == SocketPath::Ping)) {
            return ::testing::AssertionFailure() << "ping sockets " << (pingSocketOpens ? "open" : "are refused")
                                                 << " with ping_group_range \"" << range << '"';
        }
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<VethNetwork> network_;
};

// Hosts answer in the reverse order of their echoes, while another program
// pings the same hosts from the same namespace: its replies carry the same
// sources and, on a raw socket, sequence numbers ours use too.
TEST_P(DispatcherNetworkTest, RepliesOutOfOrderAmongOtherProgramsEchoesFindTheirOwnEcho) {
    silenceServer();
    constexpr int kHosts = 6;
    constexpr auto kStep = 60ms;
    std::vector<std::string> hosts;
    for (int index = 0; index < kHosts; ++index) hosts.push_back(hostAddress(index));
    hosts.push_back(kServerIpv6);
    // The first host answers last; the IPv6 host in the middle.
    const auto delayOf = [&](std::size_t index) {
        return index == hosts.size() - 1 ? kStep * (kHosts / 2) + 30ms : kStep * (kHosts - static_cast<int>(index));
    };
    DelayedEchoResponder responder(network_->server(), [&](const IpAddress& address) {
        for (std::size_t index = 0; index < hosts.size(); ++index) {
            if (resolveAddress(hosts[index]) == address) return std::chrono::milliseconds(delayOf(index));
        }
        return std::chrono::milliseconds(0);
    });
    ASSERT_TRUE(responder.started()) << responder.failure();

    std::thread otherProgram([&] {
        testing::runProgram({"ip", "netns", "exec", network_->client().name(), "ping", "-n", "-q", "-c", "100", "-i",
                             "0.005", "-W", "1", hostAddress(0)});
    });
    std::this_thread::sleep_for(100ms);  // its echoes out, its first replies on their way
    auto prober = proberInside(network_->client());
    CompletionLog log;
    const auto outcomes = probeAll(*prober, hosts, 3000, log);
    otherProgram.join();

    ASSERT_EQ(outcomes.size(), hosts.size());
    for (std::size_t index = 0; index < hosts.size(); ++index) {
        SCOPED_TRACE(hosts[index]);
        const EchoCompletion& completion = outcomes.at(index);
        const auto delayMs = std::chrono::duration_cast<std::chrono::milliseconds>(delayOf(index)).count();
        EXPECT_EQ(completion.statusText, kAnswered);
        EXPECT_GE(completion.result.elapsedMs, delayMs) << "took a reply that came before its own";
        EXPECT_LT(completion.result.elapsedMs, delayMs + 500);
        if (index < static_cast<std::size_t>(kHosts)) {
            EXPECT_EQ(completion.reply.address, ipv4Value(hosts[index]));
        }
    }
    const auto ended = log.ended();
    EXPECT_EQ(ended.front().first, static_cast<std::size_t>(kHosts - 1));
    EXPECT_EQ(ended.back().first, 0u);
}

// A router reports one destination unreachable while the hosts around it
// answer: the report ends that echo at once and no other.
TEST_P(DispatcherNetworkTest, AnUnreachableReportEndsOnlyItsOwnEcho) {
    ASSERT_TRUE(network_->server().setSysctl("net.ipv4.ip_forward", "1") &&
                network_->server().setSysctl("net.ipv4.icmp_ratelimit", "0") &&
                network_->client().ip({"route", "add", "10.200.2.0/24", "via", VethNetwork::kServerAddress}) &&
                network_->server().ip({"route", "add", "unreachable", "10.200.2.1"}))
        << network_->failures();
    std::vector<std::string> hosts;
    for (int index = 0; index < 8; ++index) hosts.push_back(hostAddress(index));
    constexpr std::size_t kUnreachable = 3;
    hosts.insert(hosts.begin() + kUnreachable, "10.200.2.1");
    hosts.push_back(kServerIpv6);

    auto prober = proberInside(network_->client());
    CompletionLog log;
    const auto start = std::chrono::steady_clock::now();
    const auto outcomes = probeAll(*prober, hosts, 3000, log);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "some echo waited for its deadline";

    ASSERT_EQ(outcomes.size(), hosts.size());
    for (std::size_t index = 0; index < hosts.size(); ++index) {
        SCOPED_TRACE(hosts[index]);
        const EchoCompletion& completion = outcomes.at(index);
        if (index == kUnreachable) {
            EXPECT_EQ(completion.result.elapsedMs, -1);
            EXPECT_EQ(completion.statusText, "目标主机不可到达");
            EXPECT_EQ(completion.reply.address, ipv4Value(VethNetwork::kServerAddress));
        } else {
            EXPECT_EQ(completion.statusText, kAnswered);
            EXPECT_GE(completion.result.elapsedMs, 0);
        }
    }
}

// The descriptors of this process's open sockets, by inode.
std::set<std::string> openSockets() {
    std::set<std::string> sockets;
    DIR* directory = ::opendir("/proc/self/fd");
    if (!directory) return sockets;
    while (const dirent* entry = ::readdir(directory)) {
        char target[128] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target).starts_with("socket:")) sockets.insert(entry->d_name);
    }
    ::closedir(directory);
    return sockets;
}

// The socket dies under echoes still out: each is sent again on a new socket
// and answered, none is lost or counted against its host.
TEST_P(DispatcherNetworkTest, EchoesOutOnAFailedSocketAreSentAgainOnANewOne) {
    silenceServer();
    constexpr auto kDelay = 300ms;
    DelayedEchoResponder responder(network_->server(), kDelay);
    ASSERT_TRUE(responder.started()) << responder.failure();
    auto prober = proberInside(network_->client());
    const std::set<std::string> before = openSockets();
    CompletionLog first;
    probeAll(*prober, {hostAddress(0)}, 2000, first);  // opens the socket
    std::set<std::string> proberSockets;
    for (const std::string& descriptor : openSockets()) {
        if (!before.count(descriptor)) proberSockets.insert(descriptor);
    }
    ASSERT_EQ(proberSockets.size(), 1u) << "cannot tell the prober's socket";
    const int broken = std::stoi(*proberSockets.begin());

    const std::vector<std::string> hosts{hostAddress(0), hostAddress(1), hostAddress(2), hostAddress(3)};
    CompletionLog log;
    std::vector<ProbeRequest> requests;
    for (std::size_t index = 0; index < hosts.size(); ++index) {
        requests.push_back(ProbeRequest{hosts[index], 2000, log.callbackFor(index)});
    }
    prober->startProbes(std::move(requests));
    std::this_thread::sleep_for(100ms);
    ::shutdown(broken, SHUT_RDWR);
    ASSERT_TRUE(log.waitFor(hosts.size(), 5s));

    for (const auto& [index, completion] : log.byIndex()) {
        SCOPED_TRACE(hosts[index]);
        EXPECT_FALSE(completion.result.localFailure);
        EXPECT_EQ(completion.statusText, kAnswered);
        EXPECT_GE(completion.result.elapsedMs, 300);
    }
    const int sentTwice = 1 + 2 * static_cast<int>(hosts.size());
    EXPECT_EQ(answeredSoon(responder, sentTwice), sentTwice) << "each echo sent twice";
}

struct LateCase {
    int replyDelayMs;
    RowState state;
};

// An IPv6 host that answers late, through a whole round: under the limit it
// is answered, past it missed, as an IPv4 host would be.
TEST_P(DispatcherNetworkTest, LateIpv6HostIsAnsweredUnderTheLimitAndMissedPastIt) {
    silenceServer();
    for (const LateCase& late : {LateCase{300, RowState::Answered}, LateCase{1050, RowState::Missed}}) {
        SCOPED_TRACE("reply after " + std::to_string(late.replyDelayMs) + " ms");
        DelayedEchoResponder responder(network_->server(), std::chrono::milliseconds(late.replyDelayMs));
        ASSERT_TRUE(responder.started()) << responder.failure();
        auto table = std::make_shared<HostTable>();
        table->appendRow(HostRow{"v6", kServerIpv6, {}, 0, RowState::NotProbed, 0});
        auto events = std::make_shared<RecordingMonitorEvents>();
        ProbeRound round(table, proberInside(network_->client()), nullptr, events, nullptr, ProbeTiming{2000, 1000});
        EXPECT_EQ(round.startRound(), 1);
        ASSERT_TRUE(round.waitUntilIdle(5s));

        const HostRow row = table->snapshot().at(0).row;
        EXPECT_EQ(answeredSoon(responder, 1), 1);
        EXPECT_EQ(events->impossibleReasons(), std::vector<std::string>{});
        EXPECT_EQ(row.state, late.state);
        if (late.state == RowState::Answered) {
            EXPECT_GE(row.response.elapsedMs, late.replyDelayMs);
            EXPECT_EQ(row.failureCount, 0);
        } else {
            EXPECT_EQ(row.failureCount, 1);
        }
    }
}

// Replies that came in time but queued behind more than one wake-up's
// reading while the prober's thread was held up: every one of them counts,
// none is expired before the reading reached it.
TEST_P(DispatcherNetworkTest, RepliesQueuedBehindALongBacklogAreNotExpired) {
    silenceServer();
    ASSERT_TRUE(network_->client().ip({"link", "set", "lo", "up"})) << network_->failures();
    constexpr std::size_t kEchoes = 400;
    DelayedEchoResponder responder(network_->server(), 300ms);
    ASSERT_TRUE(responder.started()) << responder.failure();
    auto prober = proberInside(network_->client());
    CompletionLog log;
    std::vector<ProbeRequest> requests;
    for (std::size_t index = 0; index < kEchoes; ++index) {
        requests.push_back(ProbeRequest{hostAddress(0), 1000, log.callbackFor(index)});
    }
    // Sent last, answered at once: its slow callback holds the thread while
    // the others' replies pile up.
    requests.push_back(
        ProbeRequest{"127.0.0.1", 5000, [callback = log.callbackFor(kEchoes)](const EchoCompletion& completion) {
                         std::this_thread::sleep_for(1500ms);
                         callback(completion);
                     }});
    prober->startProbes(std::move(requests));
    ASSERT_TRUE(log.waitFor(kEchoes + 1, 10s)) << "an echo never ended";

    const auto outcomes = log.byIndex();
    ASSERT_EQ(outcomes.at(kEchoes).statusText, kAnswered);
    const auto ended = log.ended();
    ASSERT_EQ(ended.front().first, kEchoes) << "the held callback was not the first: nothing piled up";
    EXPECT_EQ(answeredSoon(responder, static_cast<int>(kEchoes)), static_cast<int>(kEchoes));
    int missed = 0;
    for (std::size_t index = 0; index < kEchoes; ++index) {
        const EchoCompletion& completion = outcomes.at(index);
        if (completion.statusText != kAnswered || completion.result.elapsedMs < 0)
            ++missed;
        else
            EXPECT_LT(completion.result.elapsedMs, 1000);
    }
    EXPECT_EQ(missed, 0) << "replies that came in time were counted as misses";
}

// A host deleted while its echo is out: its late reply lands nowhere, the
// other hosts are recorded, and the next round is not disturbed by it.
TEST_P(DispatcherNetworkTest, ReplyForAHostDeletedMeanwhileLandsNowhere) {
    silenceServer();
    DelayedEchoResponder responder(network_->server(), [](const IpAddress& address) {
        return address == resolveAddress(hostAddress(0)) ? 300ms : 10ms;
    });
    ASSERT_TRUE(responder.started()) << responder.failure();
    auto table = std::make_shared<HostTable>();
    table->appendRow(HostRow{"deleted", hostAddress(0), {}, 0, RowState::NotProbed, 0});
    table->appendRow(HostRow{"kept", hostAddress(1), {}, 0, RowState::NotProbed, 0});
    int misses = 0;
    ProbeRound round(
        table, proberInside(network_->client()),
        [&](const RecordedOutcome& outcome) {
            if (outcome.kind == ProbeResponse::Kind::Missed) ++misses;
        },
        nullptr, nullptr, ProbeTiming{2000, 1000});

    EXPECT_EQ(round.startRound(), 2);
    table->deleteRow(0);
    ASSERT_TRUE(round.waitUntilIdle(5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(round.startRound(), 1);
    ASSERT_TRUE(round.waitUntilIdle(5s));

    ASSERT_EQ(table->rowCount(), 1);
    const HostRow kept = table->snapshot().at(0).row;
    EXPECT_EQ(kept.name, "kept");
    EXPECT_EQ(kept.state, RowState::Answered);
    EXPECT_EQ(kept.failureCount, 0);
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(answeredSoon(responder, 3), 3);
}

INSTANTIATE_TEST_SUITE_P(SocketPaths, DispatcherNetworkTest, ::testing::Values(SocketPath::Ping, SocketPath::Raw),
                         pathName);

TEST(EchoDispatcherTest, Ipv6LoopbackAnswersQuickly) {
    SystemEchoProber prober;
    const EchoCompletion completion = testing::probeAndWait(prober, "::1", 2000);
    const ProbeResult& result = completion.result;
    if (result.localFailure) GTEST_SKIP() << "this machine allows no ICMPv6 socket: " << result.localFailure->english();
    EXPECT_GE(result.elapsedMs, 0);
    EXPECT_LT(result.elapsedMs, 1000);
    EXPECT_EQ(completion.statusText, kAnswered);
    EXPECT_GT(completion.reply.ttl, 0) << "the hop limit";

    // The exact time behind the whole milliseconds.
    EXPECT_GT(completion.measured.count(), 0);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(completion.measured).count(), result.elapsedMs);
}

// The prober's thread held up (here by a slow callback, on a busy machine by
// the scheduler) reads the next reply long after it came: that reply still
// counts from its coming, within its limit, and its host is not missed.
TEST(EchoDispatcherTest, AReplyReadLateCountsFromWhenItCame) {
    SystemEchoProber prober;
    std::promise<EchoCompletion> first;
    std::promise<EchoCompletion> second;
    std::vector<ProbeRequest> requests;
    requests.push_back(ProbeRequest{"127.0.0.1", 5000, [&first](const EchoCompletion& completion) {
                                        std::this_thread::sleep_for(1500ms);
                                        first.set_value(completion);
                                    }});
    requests.push_back(
        ProbeRequest{"127.0.0.1", 1000, [&second](const EchoCompletion& completion) { second.set_value(completion); }});
    const auto started = std::chrono::steady_clock::now();
    prober.startProbes(std::move(requests));
    const EchoCompletion held = first.get_future().get();
    const EchoCompletion late = second.get_future().get();
    if (held.result.localFailure) GTEST_SKIP() << "no ICMP socket here: " << held.result.localFailure->english();
    ASSERT_GE(std::chrono::steady_clock::now() - started, 1500ms) << "the callback did not hold the thread";
    EXPECT_EQ(late.statusText, kAnswered);
    EXPECT_GE(late.result.elapsedMs, 0);
    EXPECT_LT(late.result.elapsedMs, 1000);
}

}  // namespace
}  // namespace quorbel
