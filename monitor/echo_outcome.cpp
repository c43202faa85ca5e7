/*
 * Turns the facts of one echo exchange into what its caller is handed. ICMP and ICMPv6 error types
 * and codes become reply-record status codes, and a status code becomes display text.
 * completionFor is the main path: it derives the millisecond result through probeResultMs, builds
 * the reply record from that result, then looks up the text for the record's status. The timing
 * helpers map a kernel wall-clock receive time onto the steady clock, so arrival can stand in for
 * the moment the reply was read.
 */
#include "monitor/echo_outcome.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "monitor/icmp_packet.h"

namespace quorbel {
namespace {

struct StatusText {
    std::uint32_t status;
    const char* text;
};

// Searched linearly by echoStatusText, and the first entry with a matching status wins.
constexpr StatusText kStatusTexts[] = {
    {0, "成功"},
    {11001, "缓冲区太小"},
    {11002, "目标网络不可到达"},
    {11003, "目标主机不可到达"},
    {11004, "目标协议不可到达"},
    {11005, "目标端口不可到达"},
    {11006, "没有资源"},
    {11007, "错误的选项"},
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
    {11050, "一般性错误"},
    {11255, "解析中"},
    {500, "Ping   超时"},
};

// Folds destination-unreachable codes onto the nearest record status; any code not listed,
// including unassigned ones, becomes host unreachable rather than general failure.
std::uint32_t statusForUnreachableCode(std::uint8_t code) {
    switch (code) {
        case 0:   // network unreachable
        case 6:   // destination network unknown
        case 9:   // network administratively prohibited
        case 11:  // network unreachable for type of service
            return EchoDestinationNetworkUnreachable;
        case 2: return EchoDestinationProtocolUnreachable;
        case 3: return EchoDestinationPortUnreachable;
        case 4:  // fragmentation needed
            return EchoPacketTooBig;
        case 5:  // source route failed
            return EchoBadRoute;
        default:  // host unreachable, unknown, isolated, prohibited, filtered, and codes not yet assigned
            return EchoDestinationHostUnreachable;
    }
}

}  // namespace

std::string echoStatusText(std::uint32_t status) {
    const auto* found = std::find_if(std::begin(kStatusTexts), std::end(kStatusTexts),
                                     [status](const StatusText& entry) { return entry.status == status; });
    // A status missing from the table, such as 11008, gets the fixed fallback text instead of an
    // empty string.
    return found != std::end(kStatusTexts) ? found->text : "未知错误";
}

// For example, 0 and -5 both give 10000, while 250 stays 250.
int effectiveTimeoutMs(int timeoutMs) { return timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs; }

int probeResultMs(ExchangeEnd end, std::int64_t elapsedMs, int timeoutMs) {
    // Only an answered exchange yields a time. With a 100 ms timeout, an answer after 80 ms gives
    // 80 and one after 120 ms gives -1; an ICMP error after 5 ms also gives -1. The cast cannot
    // overflow because elapsedMs is at most timeoutMs here.
    if (end != ExchangeEnd::Answered || elapsedMs < 0 || elapsedMs > timeoutMs) return -1;
    return static_cast<int>(elapsedMs);
}

std::chrono::steady_clock::time_point replyArrival(std::optional<std::chrono::system_clock::time_point> receivedAt,
                                                   std::chrono::system_clock::time_point wallReadAt,
                                                   std::chrono::steady_clock::time_point readAt,
                                                   std::chrono::steady_clock::time_point sentAt) {
    const std::chrono::steady_clock::time_point arrival = queuedAt(receivedAt, wallReadAt, readAt);
    // If the kernel time would put arrival before the send, the wall clock stepped in between, so
    // the read time is used instead.
    return arrival < sentAt ? readAt : arrival;
}

std::chrono::steady_clock::time_point queuedAt(std::optional<std::chrono::system_clock::time_point> receivedAt,
                                               std::chrono::system_clock::time_point wallReadAt,
                                               std::chrono::steady_clock::time_point readAt) {
    if (!receivedAt) return readAt;
    const auto queued = wallReadAt - *receivedAt;
    if (queued < std::chrono::system_clock::duration::zero()) return readAt;
    // Example: a read at steady time T, with the wall clock showing the datagram queued 4 ms
    // earlier, gives T minus 4 ms.
    return readAt - std::chrono::duration_cast<std::chrono::steady_clock::duration>(queued);
}

std::uint32_t statusForIcmpError(std::uint8_t type, std::uint8_t code) {
    switch (type) {
        case kIcmpDestinationUnreachableType: return statusForUnreachableCode(code);
        // Code 1 of Time Exceeded is fragment reassembly time exceeded; every other code counts as
        // expiry in transit.
        case kIcmpTimeExceededType: return code == 1 ? EchoTtlExpiredInReassembly : EchoTtlExpiredInTransit;
        case kIcmpParameterProblemType: return EchoParameterProblem;
        default: return EchoGeneralFailure;
    }
}

std::uint32_t statusForIcmp6Error(std::uint8_t type, std::uint8_t code) {
    switch (type) {
        case kIcmp6DestinationUnreachableType:
            if (code == 0) return EchoDestinationNetworkUnreachable;  // no route
            if (code == 4) return EchoDestinationPortUnreachable;
            return EchoDestinationHostUnreachable;  // prohibited, beyond scope, address unreachable, policy, reject
        case kIcmp6PacketTooBigType: return EchoPacketTooBig;
        case kIcmp6TimeExceededType: return code == 1 ? EchoTtlExpiredInReassembly : EchoTtlExpiredInTransit;
        case kIcmp6ParameterProblemType: return EchoParameterProblem;
        default: return EchoGeneralFailure;
    }
}

EchoReply echoReplyFor(const ExchangeOutcome& outcome, int resultMs) {
    EchoReply reply;
    reply.address = outcome.responder;
    reply.status = outcome.status;
    // Any negative result (a timeout, an error report or a late answer) leaves a round trip of 0,
    // while the status still tells what happened.
    reply.roundTripTime = resultMs >= 0 ? static_cast<std::uint32_t>(resultMs) : 0;
    reply.ttl = outcome.ttl;
    return reply;
}

EchoCompletion completionFor(const ExchangeOutcome& outcome, std::int64_t elapsedMs, int timeoutMs) {
    EchoCompletion completion;
    completion.result.elapsedMs = probeResultMs(outcome.end, elapsedMs, timeoutMs);
    // The result must come first, because the record's round trip is taken from it and not from
    // the raw elapsed time.
    completion.reply = echoReplyFor(outcome, completion.result.elapsedMs);
    completion.statusText = echoStatusText(completion.reply.status);
    return completion;
}

EchoCompletion localFailure(Reason reason) {
    EchoCompletion completion;
    // Everything else keeps its defaults: elapsedMs -1, a default reply record and no status text.
    completion.result.localFailure = std::move(reason);
    return completion;
}

}  // namespace quorbel
