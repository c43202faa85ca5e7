#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "monitor/echo_probe.h"

namespace quorbel {

// Status codes of the reply record beyond those echo_probe.h names.
enum EchoErrorStatus : std::uint32_t {
    EchoPacketTooBig = 11009,
    EchoBadRoute = 11012,
    EchoTtlExpiredInTransit = 11013,
    EchoTtlExpiredInReassembly = 11014,
    EchoParameterProblem = 11015,
};

inline constexpr int kDefaultTimeoutMs = 10000;

// How one echo exchange ended.
enum class ExchangeEnd {
    Answered,     // an echo reply from the target
    IcmpError,    // an ICMP error report about our request
    TimedOut,     // nothing of ours before the deadline
    SocketError,  // send or receive failed
};

struct ExchangeOutcome {
    ExchangeEnd end = ExchangeEnd::TimedOut;
    std::uint32_t status = EchoTimedOut;
    std::uint32_t responder = 0;  // network order; 0 when nobody answered or the answer came over IPv6
    std::uint8_t ttl = 0;         // TTL or hop limit; 0 where unknown
};

// The wait the caller asked for; 0 (and any nonsensical negative) means 10000.
int effectiveTimeoutMs(int timeoutMs);

// The probe's result: the elapsed whole milliseconds of an answered exchange
// that took no longer than the timeout, else -1.
int probeResultMs(ExchangeEnd end, std::int64_t elapsedMs, int timeoutMs);

// When a reply reached this machine, on the steady clock of `readAt`: the
// kernel's receive time where the socket gave one (a wall-clock time), so a
// reply read late because the prober's thread was not scheduled still counts
// from when it came. A receive time that would put the reply before its echo
// was sent, or after it was read, means the wall clock moved in between: the
// reading time stands then.
std::chrono::steady_clock::time_point replyArrival(std::optional<std::chrono::system_clock::time_point> receivedAt,
                                                   std::chrono::system_clock::time_point wallReadAt,
                                                   std::chrono::steady_clock::time_point readAt,
                                                   std::chrono::steady_clock::time_point sentAt);

// When a datagram read at `readAt` was queued, on the steady clock: the
// kernel's receive time where the socket gave one, else (or where the wall
// clock moved back in between) the reading time.
std::chrono::steady_clock::time_point queuedAt(std::optional<std::chrono::system_clock::time_point> receivedAt,
                                               std::chrono::system_clock::time_point wallReadAt,
                                               std::chrono::steady_clock::time_point readAt);

// The reply record status for an ICMP error report, nearest code where the
// record has no exact one.
std::uint32_t statusForIcmpError(std::uint8_t type, std::uint8_t code);
// The same for an ICMPv6 error report.
std::uint32_t statusForIcmp6Error(std::uint8_t type, std::uint8_t code);

// The reply record an exchange leaves behind.
EchoReply echoReplyFor(const ExchangeOutcome& outcome, int resultMs);

// What the caller of an echo that was sent hears: the result, the reply
// record and its status text.
EchoCompletion completionFor(const ExchangeOutcome& outcome, std::int64_t elapsedMs, int timeoutMs);

// An echo this machine could not attempt: counted for nobody.
EchoCompletion localFailure(Reason reason);

}  // namespace quorbel
