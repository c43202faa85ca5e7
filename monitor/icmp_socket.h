#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/file_descriptor.h"
#include "common/system_error.h"
#include "monitor/address_resolution.h"
#include "monitor/icmp_packet.h"

namespace quorbel {

enum class IcmpSocketKind {
    Ping,  // SOCK_DGRAM: unprivileged where net.ipv4.ping_group_range allows (both families)
    Raw,   // SOCK_RAW: needs CAP_NET_RAW
};

struct SocketOpening {
    FileDescriptor socket;
    int error = 0;  // errno when the socket could not be opened
};

// An ICMP (IPv4) or ICMPv6 socket, close-on-exec, blocking.
SocketOpening openIcmpSocket(IcmpSocketKind kind, IpFamily family = IpFamily::V4);

// Each returns 0 or the errno value of the failure.
int enableSocketOption(int socket, int level, int option);
int makeNonBlocking(int socket);
// Asks for `bytes` of receive buffer, past the system's limit where this
// process may (CAP_NET_ADMIN), else up to it.
int enlargeReceiveBuffer(int socket, int bytes);
int blockIcmpTypesExcept(int socket, std::span<const std::uint8_t> wantedTypes);
int blockIcmp6TypesExcept(int socket, std::span<const std::uint8_t> wantedTypes);
int sendDatagram(int socket, std::span<const std::uint8_t> bytes, const IpAddress& destination);

// The reply record status for a failed send or receive (errno value).
std::uint32_t statusForSocketError(int error);

struct PollResult {
    int ready = 0;  // descriptors with events; 0 when the wait timed out
    int error = 0;
};

// Waits until one of `entries` has an event or `timeout` passes (forever
// without one). EINTR is returned as an error, for the caller to retry.
PollResult waitForEvents(std::span<pollfd> entries, std::optional<std::chrono::nanoseconds> timeout);

// One datagram read without blocking. `error` is EAGAIN when none is queued.
struct ReceivedDatagram {
    std::size_t length = 0;  // bytes stored in the buffer
    IpAddress source;
    std::optional<std::uint8_t> ttl;  // IPv4 TTL or IPv6 hop limit, where the socket asked for it
    // When the kernel queued it (SO_TIMESTAMPNS), where the socket asked for it.
    std::optional<std::chrono::system_clock::time_point> receivedAt;
    int error = 0;
};

ReceivedDatagram receiveDatagram(int socket, std::span<std::uint8_t> buffer);

enum class QueuedErrorOrigin { Icmp, Local, Other };

// One entry of the socket's error queue (IP_RECVERR, IPV6_RECVERR), read
// without blocking. `error` is EAGAIN when the queue is empty.
struct QueuedError {
    QueuedErrorOrigin origin = QueuedErrorOrigin::Other;
    int reportedError = 0;  // errno the kernel attached to the report
    std::uint8_t type = 0;  // ICMP or ICMPv6 type and code for origin Icmp
    std::uint8_t code = 0;
    IpAddress offender;      // who sent the report
    IpAddress destination;   // where the failed packet was going
    std::size_t length = 0;  // bytes of the failed packet stored in the buffer
    int error = 0;
};

QueuedError receiveQueuedError(int socket, std::span<std::uint8_t> buffer);

}  // namespace quorbel
