/*
 * Checks the pure rules that turn one echo exchange into a monitor result. They cover the default
 * timeout, when an answer counts and for how long, how a reply's kernel receive time corrects a
 * late read, and how ICMP, ICMPv6 and system send errors become record statuses and texts. Each
 * test runs a table of cases through one function and streams the failing input beside the
 * expectation. The failed-echo mapping is compiled per platform: the service mapping on Windows,
 * the errno socket mapping elsewhere.
 */
#include "monitor/echo_outcome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

#include "monitor/echo_probe.h"
#ifdef _WIN32
#include "monitor/icmp_service.h"
#else
#include "monitor/icmp_socket.h"
#endif

namespace quorbel {
namespace {

// Zero and negative timeouts both fall back to 10000 ms, while every positive value from 1 to
// 60000 passes through unchanged.
TEST(EffectiveTimeoutTest, ZeroMeansTenSeconds) {
    const std::pair<int, int> cases[] = {{0, 10000}, {-1, 10000}, {300, 300}, {1, 1}, {60000, 60000}};
    for (const auto& [given, expected] : cases) EXPECT_EQ(effectiveTimeoutMs(given), expected) << given;
}

TEST(ProbeResultTest, OnlyAnAnswerWithinTheTimeoutCounts) {
    struct Case {
        ExchangeEnd end;
        std::int64_t elapsedMs;
        int expected;
    };
    // With a 10000 ms timeout only Answered yields a time, and only up to the timeout inclusive:
    // 10000 stays 10000 but 10001 becomes -1. An ICMP error, a timeout or a socket error gives -1
    // whatever the elapsed time, even 0.
    const Case cases[] = {
        {ExchangeEnd::Answered, 0, 0},      {ExchangeEnd::Answered, 37, 37}, {ExchangeEnd::Answered, 10000, 10000},
        {ExchangeEnd::Answered, 10001, -1}, {ExchangeEnd::IcmpError, 2, -1}, {ExchangeEnd::TimedOut, 10000, -1},
        {ExchangeEnd::SocketError, 0, -1},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(probeResultMs(testCase.end, testCase.elapsedMs, 10000), testCase.expected)
            << static_cast<int>(testCase.end) << " after " << testCase.elapsedMs << " ms";
    }
}

// A reply the prober's thread read long after it came (the thread was not
// scheduled) is timed from its coming: a live host is not counted as a miss
// because this machine was busy.
TEST(ReplyArrivalTest, CountsFromTheKernelsReceiveTimeUnlessTheWallClockMoved) {
    using namespace std::chrono_literals;
    // The steady times are fixed so the arithmetic is exact: the echo leaves at 100 s and is read
    // 1500 ms later.
    const auto sentAt = std::chrono::steady_clock::time_point(100s);
    const auto readAt = sentAt + 1500ms;
    // A fixed wall-clock instant stands for the moment of reading; every receive time in the table
    // is given relative to it.
    const auto wallReadAt = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    struct Case {
        const char* name;
        std::optional<std::chrono::system_clock::time_point> receivedAt;
        std::chrono::steady_clock::time_point arrival;
        int resultMs;  // within a 1 s timeout
    };
    // Example: a receive time 1495 ms before the wall read maps to readAt minus 1495 ms, which is
    // sentAt plus 5 ms, so the 1 s timeout accepts 5. A receive time that would fall before
    // sending (1501 ms back) or after reading means the wall clock moved, so the arrival falls
    // back to readAt, 1500 ms, which exceeds the timeout.
    const Case cases[] = {
        {"no receive time: when read", std::nullopt, readAt, -1},
        {"queued 1.495 s before it was read", wallReadAt - 1495ms, sentAt + 5ms, 5},
        {"read as it came", wallReadAt, readAt, -1},
        {"came as it was sent", wallReadAt - 1500ms, sentAt, 0},
        {"before it was sent: the clock moved", wallReadAt - 1501ms, readAt, -1},
        {"after it was read: the clock moved", wallReadAt + 1ms, readAt, -1},
    };
    for (const Case& item : cases) {
        const auto arrival = replyArrival(item.receivedAt, wallReadAt, readAt, sentAt);
        EXPECT_EQ(arrival, item.arrival) << item.name;
        // The gap is truncated to whole milliseconds before the result rule sees it, just as a
        // probe would report it.
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(arrival - sentAt).count();
        EXPECT_EQ(probeResultMs(ExchangeEnd::Answered, elapsedMs, 1000), item.resultMs) << item.name;
    }
}

TEST(StatusMappingTest, IcmpErrorsMapToTheNearestRecordStatus) {
    struct Case {
        std::uint8_t type;
        std::uint8_t code;
        std::uint32_t expected;
    };
    // ICMP type 3 codes map one by one. Codes without their own entry, such as 13 or 200, fall to
    // 11003. Types 11 and 12 map by code, and code 0 and code 1 of type 11 give different
    // statuses.
    const Case cases[] = {
        {3, 0, 11002},  {3, 1, 11003},   {3, 2, 11004},  {3, 3, 11005},  {3, 4, 11009},
        {3, 5, 11012},  {3, 6, 11002},   {3, 7, 11003},  {3, 9, 11002},  {3, 10, 11003},
        {3, 13, 11003}, {3, 200, 11003}, {11, 0, 11013}, {11, 1, 11014}, {12, 0, 11015},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(statusForIcmpError(testCase.type, testCase.code), testCase.expected)
            << "type " << int(testCase.type) << " code " << int(testCase.code);
    }
}

TEST(StatusMappingTest, Icmp6ErrorsMapToTheNearestRecordStatus) {
    struct Case {
        std::uint8_t type;
        std::uint8_t code;
        std::uint32_t expected;
    };
    // For ICMPv6, type 1 codes without their own entry, such as 3, 6 or 99, fall to 11003. Types
    // 2, 3 and 4 map alongside them, and type 137 gives the general 11050.
    const Case cases[] = {
        {1, 0, 11002}, {1, 1, 11003}, {1, 3, 11003}, {1, 4, 11005}, {1, 6, 11003}, {1, 99, 11003},
        {2, 0, 11009}, {3, 0, 11013}, {3, 1, 11014}, {4, 0, 11015}, {4, 2, 11015}, {137, 0, 11050},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(statusForIcmp6Error(testCase.type, testCase.code), testCase.expected)
            << "type " << int(testCase.type) << " code " << int(testCase.code);
    }
}

// How the system's refusal to send an echo, or to end it, ends the echo:
// a miss with this status, or nothing when it is this machine's trouble.
std::optional<std::uint32_t> statusForFailedEcho(unsigned long error) {
#ifdef _WIN32
    return statusForServiceError(error);
#else
    // On POSIX the unsigned long carries an errno value, which is narrowed back to int for the
    // socket mapping.
    return statusForSocketError(static_cast<int>(error));
#endif
}

TEST(StatusMappingTest, FailedEchoesMapToUnreachableGeneralFailureOrLocalTrouble) {
    struct Case {
        unsigned long error;
        std::optional<std::uint32_t> expected;
    };
    // An empty optional marks this machine's own trouble (access, support, memory, buffer), which
    // must not be recorded as a miss status. On POSIX, EPERM and ENOBUFS still map to 11050
    // instead.
    const Case cases[] = {
#ifdef _WIN32
        {ERROR_NETWORK_UNREACHABLE, 11002}, {ERROR_HOST_UNREACHABLE, 11003}, {IP_DEST_HOST_UNREACHABLE, 11003},
        {IP_DEST_PORT_UNREACHABLE, 11005},  {IP_REQ_TIMED_OUT, 11010},       {IP_TTL_EXPIRED_TRANSIT, 11013},
        {ERROR_GEN_FAILURE, 11050},         {ERROR_ACCESS_DENIED, {}},       {ERROR_NOT_SUPPORTED, {}},
        {ERROR_NOT_ENOUGH_MEMORY, {}},      {IP_BUF_TOO_SMALL, {}},
#else
        {ENETUNREACH, 11002},
        {EHOSTUNREACH, 11003},
        {EPERM, 11050},
        {ENOBUFS, 11050},
#endif
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(statusForFailedEcho(testCase.error), testCase.expected) << testCase.error;
    }
}

TEST(EchoStatusTextTest, GivesEachStatusItsText) {
    // Statuses outside the known set, such as 1 or 0xFFFFFFFF, share the text that 11008 and 11024
    // give, while 500 has a text of its own.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "成功"},
        {11001, "缓冲区太小"},
        {11002, "目标网络不可到达"},
        {11003, "目标主机不可到达"},
        {11004, "目标协议不可到达"},
        {11005, "目标端口不可到达"},
        {11006, "没有资源"},
        {11007, "错误的选项"},
        {11008, "未知错误"},
        {11009, "包太大"},
        {11010, "请求超时"},
        {11011, "请求错误"},
        {11012, "路由错误"},
        {11013, "ttl   响应超时"},
        {11014, "ttl   到达超时"},
        {11015, "参数问题"},
        {11016, "路源消失"},
        {11017, "选项太多"},
        {11018, "目标错误"},
        {11019, "地址被删除"},
        {11020, "特殊MTU改变"},
        {11021, "MTU改变"},
        {11022, "卸载"},
        {11023, "地址已增加"},
        {11024, "未知错误"},
        {11050, "一般性错误"},
        {11255, "解析中"},
        {500, "Ping   超时"},
        {1, "未知错误"},
        {0xFFFFFFFF, "未知错误"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(echoStatusText(status), text) << status;
}

}  // namespace
}  // namespace quorbel
