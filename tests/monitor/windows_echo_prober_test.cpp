// The echo prober on Windows: the system's ICMP service, one thread of the
// prober's own. Under Wine the service sends through the host's ICMP
// sockets, which may need root: tests skip where the system refuses.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "monitor/address_resolution.h"
#include "monitor/echo_probe.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kAnswered = "成功";
constexpr const char* kTimedOut = "请求超时";
constexpr const char* kHostUnreachable = "目标主机不可到达";

// Resolves the text with the same parser the prober uses and returns its numeric IPv4 form for
// comparison with the reply address. A text that fails to parse is logged as a test failure and
// yields 0, so any comparison against it fails instead of dereferencing an empty optional.
std::uint32_t ipv4Address(const std::string& text) {
    const std::optional<IpAddress> address = resolveAddress(text);
    EXPECT_TRUE(address) << text;
    return address ? address->ipv4Value() : 0;
}

// The completions of a burst, each with the thread it came on. Shared with
// the callbacks, so a late one finds it still there.
class Completions {
public:
    // One recorded completion: the completion itself, the Win32 id of the thread that delivered
    // it, and whether the test had already marked the prober destroyed when it arrived.
    struct Ending {
        EchoCompletion completion;
        DWORD thread = 0;
        bool afterProberWentAway = false;
    };

    // The slots are sized up front, so each callback writes only its own index. A slot that is
    // still empty afterwards means that echo never completed.
    explicit Completions(std::size_t count) : state_(std::make_shared<State>()) { state_->endings.resize(count); }

    // The lambda copies the shared_ptr, so State stays alive for as long as any callback exists,
    // even after this Completions and its test scope have ended. The callback records the thread
    // id and the current proberGone flag under the lock, counts the ending, and then wakes every
    // waiter.
    ProbeCallback callbackFor(std::size_t index) const {
        return [state = state_, index](const EchoCompletion& completion) {
            {
                std::lock_guard lock(state->mutex);
                state->endings[index] = Ending{completion, ::GetCurrentThreadId(), state->proberGone};
                ++state->ended;
            }
            state->changed.notify_all();
        };
    }

    // Returns true once the count of endings reaches the number of slots, or false if the timeout
    // passes first; the predicate guards against spurious wakeups.
    bool waitForAll(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->ended == state_->endings.size(); });
    }

    // Called right after the prober's scope closes. Any callback that runs later stamps its Ending
    // with afterProberWentAway, which the teardown tests check for.
    void proberWentAway() const {
        std::lock_guard lock(state_->mutex);
        state_->proberGone = true;
    }

    // Returns a copy taken under the lock, so the test can inspect it while late callbacks are
    // still writing.
    std::vector<std::optional<Ending>> endings() const {
        std::lock_guard lock(state_->mutex);
        return state_->endings;
    }

    std::size_t ended() const {
        std::lock_guard lock(state_->mutex);
        return state_->ended;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::optional<Ending>> endings;
        std::size_t ended = 0;
        bool proberGone = false;
    };
    std::shared_ptr<State> state_;
};

// wall is timed on the test's side, from just before startProbe to the end of the wait,
// independently of the elapsedMs the prober itself reports.
struct ProbeRun {
    EchoCompletion completion;
    std::chrono::milliseconds wall{0};
};

// The prober and Completions are local, so the prober is destroyed on return, after the wait. If
// the callback never comes, the returned completion stays default-constructed.
ProbeRun runProbe(const std::string& host, int timeoutMs) {
    SystemEchoProber prober;
    Completions completions(1);
    const auto start = Clock::now();
    prober.startProbe(host, timeoutMs, completions.callbackFor(0));
    // Allows the echo's own timeout plus 10 s of slack. For example, a 2000 ms probe gets 12 s
    // before the wait is counted as failed.
    EXPECT_TRUE(completions.waitForAll(std::chrono::milliseconds(timeoutMs) + 10s)) << "the echo never ended";
    ProbeRun run;
    run.wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // Slot 0 is the only slot. If it is empty, run.completion keeps its default value and the
    // test's checks then fail on it.
    if (const auto ending = completions.endings().front()) run.completion = ending->completion;
    return run;
}

// Why an echo test cannot run here: the system refused to send the echo.
std::optional<std::string> refusal(const ProbeResult& result) {
    // Only a local failure, meaning the system refused to send, becomes a skip. Timeouts and
    // unreachable replies are ordinary results.
    if (!result.localFailure) return std::nullopt;
    return "this system sends no such echo here (under Wine ICMP needs root, and there is no ICMPv6 service): " +
           result.localFailure->english();
}

TEST(WindowsEchoProberTest, LoopbackAnswersQuicklyWithSuccess) {
    const ProbeRun run = runProbe("127.0.0.1", 2000);
    if (const auto reason = refusal(run.completion.result)) GTEST_SKIP() << *reason;
    EXPECT_GE(run.completion.result.elapsedMs, 0);
    // Loopback must answer in well under the 2000 ms timeout, since 1000 ms is the bound.
    EXPECT_LT(run.completion.result.elapsedMs, 1000);
    EXPECT_EQ(run.completion.statusText, kAnswered);
    EXPECT_EQ(run.completion.reply.status, EchoSuccess);
    EXPECT_EQ(run.completion.reply.address, ipv4Address("127.0.0.1"));
    EXPECT_GT(run.completion.measured.count(), 0);
    // elapsedMs must be measured truncated to whole milliseconds. For example, a measured 850 µs
    // gives elapsedMs 0, which still passes the checks above, while measured itself must be
    // positive.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(run.completion.measured).count(),
              run.completion.result.elapsedMs);
}

TEST(WindowsEchoProberTest, TextThatIsNotAnAddressEndsAtOnceWithoutStatus) {
    // The second text is 17 bytes: a valid address prefix of 9 bytes, then a NUL, then trailing
    // bytes. The length constructor keeps all 17, so a parser that stopped at the NUL would
    // wrongly accept it.
    const std::string texts[] = {"", std::string("127.0.0.1\0garbage", 17)};
    for (const std::string& text : texts) {
        SystemEchoProber prober;
        Completions completions(1);
        prober.startProbe(text, 1000, completions.callbackFor(0));
        // Before startProbe returned, on the caller's thread.
        ASSERT_EQ(completions.ended(), 1u) << text;
        // The ASSERT above guarantees that the slot is filled before it is dereferenced.
        const Completions::Ending ending = *completions.endings().front();
        EXPECT_EQ(ending.thread, ::GetCurrentThreadId());
        // A rejected target is marked by elapsedMs -1 with neither a localFailure nor a
        // statusText. That combination is distinct from both a refusal and a timeout.
        EXPECT_EQ(ending.completion.result.elapsedMs, -1);
        EXPECT_FALSE(ending.completion.result.localFailure);
        EXPECT_FALSE(ending.completion.statusText);
    }
}

// More than 64 handles: WaitForMultipleObjects could not wait on this many events.
TEST(WindowsEchoProberTest, EveryEchoOfALargeRoundEndsOnTheProbersOneThread) {
    constexpr std::size_t kEchoes = 200;
    SystemEchoProber prober;
    Completions completions(kEchoes);
    std::vector<ProbeRequest> requests;
    std::vector<std::string> targets;
    for (std::size_t index = 0; index < kEchoes; ++index) {
        targets.push_back("127.0.0." + std::to_string(index + 1));
        requests.push_back(ProbeRequest{targets.back(), 3000, completions.callbackFor(index)});
    }
    prober.startProbes(std::move(requests));
    // ASSERT rather than EXPECT: the loop below dereferences every slot, and an unfinished echo
    // would leave its slot empty.
    ASSERT_TRUE(completions.waitForAll(20s)) << completions.ended() << " of " << kEchoes << " ended";

    const auto endings = completions.endings();
    // Only the first echo is checked for a refusal before skipping; the other echoes are then
    // expected to succeed.
    if (const auto reason = refusal(endings.front()->completion.result)) GTEST_SKIP() << *reason;
    std::set<DWORD> threads;
    for (std::size_t index = 0; index < kEchoes; ++index) {
        const EchoCompletion& completion = endings[index]->completion;
        threads.insert(endings[index]->thread);
        EXPECT_GE(completion.result.elapsedMs, 0) << targets[index];
        EXPECT_EQ(completion.statusText, kAnswered) << targets[index];
        EXPECT_EQ(completion.reply.address, ipv4Address(targets[index])) << targets[index];
    }
    // All 200 callbacks arrived on a single thread, and that thread is not the test's own.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.count(::GetCurrentThreadId())) << "callbacks must come on the prober's thread";
}

TEST(WindowsEchoProberTest, NoCallbackRunsOnceTheProberIsGone) {
    // 300 echoes of 3000 ms each are still outstanding when the scope closes, so the destructor
    // must end them rather than wait them out.
    constexpr std::size_t kEchoes = 300;
    Completions completions(kEchoes);
    const auto start = Clock::now();
    {
        SystemEchoProber prober;
        std::vector<ProbeRequest> requests;
        for (std::size_t index = 0; index < kEchoes; ++index) {
            requests.push_back(ProbeRequest{"127.0.0.1", 3000, completions.callbackFor(index)});
        }
        prober.startProbes(std::move(requests));
    }
    completions.proberWentAway();
    EXPECT_LT(Clock::now() - start, 8s) << "the prober waited out its echoes' timeouts";
    // Gives any straggling callback 500 ms to arrive, so that one running after destruction would
    // be caught below.
    std::this_thread::sleep_for(500ms);
    for (const auto& ending : completions.endings()) {
        // Empty slots are allowed, since an echo cancelled with the prober may end without any
        // callback at all.
        if (ending) {
            EXPECT_FALSE(ending->afterProberWentAway);
        }
    }
}

TEST(WindowsEchoProberTest, Ipv6LoopbackAnswersQuickly) {
    // IPv6 loopback; the refusal check also covers a system that has no IPv6 echo service.
    const ProbeRun run = runProbe("::1", 2000);
    if (const auto reason = refusal(run.completion.result)) GTEST_SKIP() << *reason;
    EXPECT_GE(run.completion.result.elapsedMs, 0);
    EXPECT_LT(run.completion.result.elapsedMs, 1000);
    EXPECT_EQ(run.completion.statusText, kAnswered);
}

// Hosts of network namespaces that windows_network_runner (a Linux test
// tool) builds, then runs this program inside, naming them in the
// environment.
std::optional<std::string> hostFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both count as absent, and the test then skips.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

constexpr const char* kNotInNamespaces =
    "needs the network namespaces of windows_network_runner, which runs this test under Wine as root "
    "(configure with QUORBEL_LINUX_TEST_TOOLS set to the Linux build's tests/support directory)";

struct NetworkCase {
    const char* name;
    const char* hostVariable;
    int timeoutMs;
    const char* statusText;
    bool answered;
    bool endsAtOnce;  // else not before its timeout
};

// The late host answers after QUORBEL_LATE_HOST_DELAY_MS (1500).
const NetworkCase kNetworkCases[] = {
    {"LateHostWithinTheTimeout", "QUORBEL_LATE_HOST", 3000, kAnswered, true, false},
    {"LateHostPastTheTimeout", "QUORBEL_LATE_HOST", 1000, kTimedOut, false, false},
    {"SilentHost", "QUORBEL_SILENT_HOST", 1000, kTimedOut, false, false},
    {"UnreachableRoute", "QUORBEL_UNREACHABLE_HOST", 3000, kHostUnreachable, false, true},
};

// Lets gtest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const NetworkCase& testCase, std::ostream* out) { *out << testCase.name; }

class WindowsEchoNetworkTest : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(WindowsEchoNetworkTest, OnlyAnEchoReplyWithinTheTimeoutCountsAsAnswered) {
    const NetworkCase& testCase = GetParam();
    const std::optional<std::string> host = hostFromEnvironment(testCase.hostVariable);
    if (!host) GTEST_SKIP() << kNotInNamespaces;
    // A missing or non-numeric delay variable gives 0, which makes the elapsed lower bound below
    // trivially true.
    const int delayMs = std::atoi(hostFromEnvironment("QUORBEL_LATE_HOST_DELAY_MS").value_or("0").c_str());

    const ProbeRun run = runProbe(*host, testCase.timeoutMs);

    // Inside the namespaces a refusal fails the test outright, unlike the loopback tests, which
    // skip on one.
    ASSERT_FALSE(run.completion.result.localFailure) << run.completion.result.localFailure->english();
    EXPECT_EQ(run.completion.statusText, testCase.statusText);
    if (testCase.answered) {
        // For example, with the 1500 ms delay and a 3000 ms timeout, elapsedMs must fall within
        // [1500, 3000).
        EXPECT_GE(run.completion.result.elapsedMs, delayMs) << "the late reply's time must be counted";
        EXPECT_LT(run.completion.result.elapsedMs, testCase.timeoutMs);
        EXPECT_EQ(run.completion.reply.address, ipv4Address(*host));
    } else {
        EXPECT_EQ(run.completion.result.elapsedMs, -1);
        EXPECT_NE(run.completion.reply.status, EchoSuccess);
    }
    if (testCase.endsAtOnce) {
        // The unreachable case has a 3000 ms timeout, so it must finish in under 1500 ms of wall
        // time.
        EXPECT_LT(run.wall.count(), testCase.timeoutMs / 2) << "should end at once, not at the deadline";
    } else if (!testCase.answered) {
        // A timed-out echo must not report before its deadline; for example, a 1000 ms timeout
        // needs at least 1000 ms of wall time.
        EXPECT_GE(run.wall.count(), testCase.timeoutMs) << "gave up before the timeout";
    }
}

// The name generator gives each instance its case's name, so test names end in, for example,
// /SilentHost.
INSTANTIATE_TEST_SUITE_P(Hosts, WindowsEchoNetworkTest, ::testing::ValuesIn(kNetworkCases),
                         [](const ::testing::TestParamInfo<NetworkCase>& each) { return each.param.name; });

TEST(WindowsEchoNetworkEdgeTest, TextThatIsNoAddressEndsAtOnceWhereNothingResolves) {
    // The silent host's variable is used only as a sign that the test runs inside the namespaces.
    if (!hostFromEnvironment("QUORBEL_SILENT_HOST")) GTEST_SKIP() << kNotInNamespaces;
    const ProbeRun run = runProbe("not an address", 1000);
    EXPECT_EQ(run.completion.result.elapsedMs, -1);
    EXPECT_FALSE(run.completion.result.localFailure);
    EXPECT_FALSE(run.completion.statusText);
}

TEST(WindowsEchoNetworkEdgeTest, AProberGoingAwayWithAnEchoToASilentHostOutReturnsAndCallsNothing) {
    const std::optional<std::string> host = hostFromEnvironment("QUORBEL_SILENT_HOST");
    if (!host) GTEST_SKIP() << kNotInNamespaces;
    constexpr auto kTimeout = 1500ms;
    Completions completions(1);
    const auto start = Clock::now();
    {
        SystemEchoProber prober;
        prober.startProbe(*host, static_cast<int>(kTimeout.count()), completions.callbackFor(0));
        // Sleeps 200 ms so the echo is in flight before the prober is destroyed.
        std::this_thread::sleep_for(200ms);
    }
    completions.proberWentAway();
    // Destruction must return within the echo's own 1500 ms timeout.
    EXPECT_LT(Clock::now() - start, kTimeout) << "the prober waited out the echo's timeout";
    // Past the moment the system ends the echo.
    std::this_thread::sleep_until(start + 2 * kTimeout);
    // Checked 3000 ms after the start, well past the 1500 ms timeout.
    EXPECT_EQ(completions.ended(), 0u) << "the echo out must be dropped, never reported";
}

}  // namespace
}  // namespace quorbel
