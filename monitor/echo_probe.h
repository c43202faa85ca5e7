#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/reason.h"

namespace quorbel {

// ICMP status codes of the echo reply record.
enum EchoStatus : std::uint32_t {
    EchoSuccess = 0,
    EchoDestinationNetworkUnreachable = 11002,
    EchoDestinationHostUnreachable = 11003,
    EchoDestinationProtocolUnreachable = 11004,
    EchoDestinationPortUnreachable = 11005,
    EchoTimedOut = 11010,
    EchoGeneralFailure = 11050,
};

// The reply record a probe fills: who answered, the status code, the round
// trip; the other fields stay as a reply without options and data leaves them.
struct EchoReply {
    std::uint32_t address = 0;  // replying host, network order
    std::uint32_t status = 0;
    std::uint32_t roundTripTime = 0;
    std::uint16_t dataSize = 0;
    std::uint16_t reserved = 0;
    std::array<std::uint8_t, 250> data{};
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    std::uint8_t flags = 0;
    std::uint8_t optionsSize = 0;
    std::uint32_t optionsData = 0;
};

// The status text shown for a reply's status code.
std::string echoStatusText(std::uint32_t status);

// One echo exchange's outcome. `elapsedMs` is -1 when no echo was sent, no
// echo reply came from the target, or the exchange took longer than the
// timeout. `localFailure` is set when this machine refused to open any ICMP
// socket or service, or to send through it: that says nothing about the
// host and must not count as its miss.
struct ProbeResult {
    int elapsedMs = -1;
    std::optional<Reason> localFailure;
};

// What a probe hands its caller when it ends.
struct EchoCompletion {
    ProbeResult result;
    EchoReply reply;
    // The text for the reply's status, once an echo was attempted: not when
    // the text does not resolve, nor when no ICMP socket could be opened.
    std::optional<std::string> statusText;
    // From the send to the reply or error report, as the prober's thread
    // saw them; `result.elapsedMs` is this in whole milliseconds. Zero when
    // nothing came back.
    std::chrono::nanoseconds measured{0};
};

using ProbeCallback = std::function<void(const EchoCompletion& completion)>;

struct ProbeRequest {
    std::string hostText;
    int timeoutMs = 0;  // 0 (or below) means 10000
    ProbeCallback done;
};

// Sends ICMP echo requests and tells each caller how its echo ended.
class EchoProber {
public:
    virtual ~EchoProber() = default;

    // Starts one echo per request, all at once, and returns without waiting.
    // Each `done` is called exactly once: on the prober's own thread, or
    // before this returns where the outcome is known at once (text that
    // does not resolve). It must be quick: other echoes wait while it runs.
    virtual void startProbes(std::vector<ProbeRequest> requests) = 0;

    void startProbe(std::string hostText, int timeoutMs, ProbeCallback done);
};

class EchoDispatcher;

// ICMP and ICMPv6 of the system, every echo served by one thread of the
// prober's own. On Linux, for each address family an unprivileged ping
// socket where the system allows it, else a raw socket, living in the
// network namespace of the thread that made the prober. On Windows, the ICMP
// service (IcmpSendEcho2, Icmp6SendEcho2), each echo's end queued back to
// that thread.
class SystemEchoProber : public EchoProber {
public:
    SystemEchoProber();
    ~SystemEchoProber() override;
    SystemEchoProber(const SystemEchoProber&) = delete;
    SystemEchoProber& operator=(const SystemEchoProber&) = delete;

    void startProbes(std::vector<ProbeRequest> requests) override;

private:
    std::unique_ptr<EchoDispatcher> dispatcher_;
};

}  // namespace quorbel
