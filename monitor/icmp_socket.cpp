/*
 * Linux sockets for ICMP probing: opening ping or raw sockets of either family, setting their
 * options, sending, waiting with ppoll, and reading datagrams or error-queue entries without
 * blocking. Addresses pass between IpAddress and sockaddr through socketAddressOf and addressOf.
 * Both receive paths share receiveMessage, which hands each control message to a callback:
 * receiveDatagram keeps the TTL and timestamp, receiveQueuedError keeps the extended error.
 * Failures come back as errno values, never as exceptions.
 */
#include "monitor/icmp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "monitor/echo_outcome.h"

namespace quorbel {
namespace {

// Room for either family's socket address.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// The port stays 0 and `length` covers only the family's struct, so sendto reads no more than
// that; for IPv4 only the first four bytes of `bytes` are copied.
SocketAddress socketAddressOf(const IpAddress& address) {
    SocketAddress result;
    if (address.family == IpFamily::V4) {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        std::memcpy(&ipv4.sin_addr, address.bytes.data(), sizeof ipv4.sin_addr);
        std::memcpy(&result.storage, &ipv4, sizeof ipv4);
        result.length = sizeof ipv4;
    } else {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        std::memcpy(&ipv6.sin6_addr, address.bytes.data(), sizeof ipv6.sin6_addr);
        std::memcpy(&result.storage, &ipv6, sizeof ipv6);
        result.length = sizeof ipv6;
    }
    return result;
}

// The address in a socket address of either family; an IPv4 0 for anything else.
IpAddress addressOf(const void* socketAddress, socklen_t length) {
    // Starting at AF_UNSPEC means a length too short to hold a family falls through to the IPv4 0
    // result.
    sa_family_t family = AF_UNSPEC;
    if (length >= sizeof family) std::memcpy(&family, socketAddress, sizeof family);
    // Each length check keeps the memcpy inside the bytes the caller vouched for.
    if (family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, socketAddress, sizeof ipv4);
        return IpAddress::ipv4(ipv4.sin_addr.s_addr);
    }
    if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, socketAddress, sizeof ipv6);
        return IpAddress::ipv6(std::span<const std::uint8_t, 16>(ipv6.sin6_addr.s6_addr, 16));
    }
    return IpAddress{};
}

// Copied with memcpy because CMSG_DATA gives no alignment for `Value`.
template <typename Value>
Value copyControlData(const cmsghdr* header) {
    Value value{};
    std::memcpy(&value, CMSG_DATA(header), sizeof value);
    return value;
}

QueuedErrorOrigin originOf(std::uint8_t origin) {
    switch (origin) {
        case SO_EE_ORIGIN_ICMP:
        case SO_EE_ORIGIN_ICMP6: return QueuedErrorOrigin::Icmp;
        case SO_EE_ORIGIN_LOCAL: return QueuedErrorOrigin::Local;
        default: return QueuedErrorOrigin::Other;
    }
}

bool isExtendedError(const cmsghdr* header) {
    // The length check makes sure the copy in readExtendedError stays inside this control message.
    return ((header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_RECVERR) ||
            (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_RECVERR)) &&
           header->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err));
}

void readExtendedError(const cmsghdr* header, QueuedError& queued) {
    const auto extended = copyControlData<sock_extended_err>(header);
    queued.origin = originOf(extended.ee_origin);
    queued.reportedError = static_cast<int>(extended.ee_errno);
    queued.type = extended.ee_type;
    queued.code = extended.ee_code;
    // The kernel stores the offender's address right after the report.
    const std::size_t offenderRoom = header->cmsg_len - CMSG_LEN(sizeof extended);
    if (offenderRoom >= sizeof(sa_family_t)) {
        queued.offender = addressOf(CMSG_DATA(header) + sizeof extended, static_cast<socklen_t>(offenderRoom));
    }
}

// The kernel delivers both values as an int; the cast keeps the low byte, so 64 stays 64. Any
// other control message gives nullopt, so the callback can offer every header to each reader.
std::optional<std::uint8_t> hopCount(const cmsghdr* header) {
    const bool ttl = header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TTL;
    const bool hopLimit = header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_HOPLIMIT;
    if ((!ttl && !hopLimit) || header->cmsg_len < CMSG_LEN(sizeof(int))) return std::nullopt;
    return static_cast<std::uint8_t>(copyControlData<int>(header));
}

// SCM_TIMESTAMPNS is wall-clock time; seconds and nanoseconds are summed, then converted to the
// system clock's tick.
std::optional<std::chrono::system_clock::time_point> receiveTime(const cmsghdr* header) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS ||
        header->cmsg_len < CMSG_LEN(sizeof(timespec))) {
        return std::nullopt;
    }
    const auto stamp = copyControlData<timespec>(header);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

// One recvmsg with room for ancillary data, retried when interrupted; calls
// `onHeader` for each control message received. Returns the length, or -1
// with `error` set.
template <typename OnHeader>
ssize_t receiveMessage(int socket, std::span<std::uint8_t> buffer, std::span<unsigned char> control, int flags,
                       SocketAddress& peer, int& error, OnHeader onHeader) {
    iovec data{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &peer.storage;
    // Filled with the room available; the kernel shrinks it to the peer address's real length,
    // kept in `peer.length` below.
    message.msg_namelen = sizeof peer.storage;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();

    ssize_t length = -1;
    do {
        // MSG_DONTWAIT on every call means this never blocks, even on a socket left blocking;
        // EAGAIN reaches the caller as `error`.
        length = ::recvmsg(socket, &message, flags | MSG_DONTWAIT);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        error = errno;
        return length;
    }
    peer.length = message.msg_namelen;
    // Control messages are walked only after a successful read, so a failed one leaves the
    // caller's fields untouched.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) onHeader(header);
    return length;
}

std::optional<IpAddress> parseLiteral(const std::string& hostText) {
    in_addr ipv4{};
    if (::inet_pton(AF_INET, hostText.c_str(), &ipv4) == 1) return IpAddress::ipv4(ipv4.s_addr);
    in6_addr ipv6{};
    if (::inet_pton(AF_INET6, hostText.c_str(), &ipv6) == 1) {
        return IpAddress::ipv6(std::span<const std::uint8_t, 16>(ipv6.s6_addr, 16));
    }
    return std::nullopt;
}

}  // namespace

SocketOpening openIcmpSocket(IcmpSocketKind kind, IpFamily family) {
    const int type = kind == IcmpSocketKind::Ping ? SOCK_DGRAM : SOCK_RAW;
    const int domain = family == IpFamily::V4 ? AF_INET : AF_INET6;
    const int protocol = family == IpFamily::V4 ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6);
    const int descriptor = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (descriptor < 0) return SocketOpening{FileDescriptor(), errno};
    return SocketOpening{FileDescriptor(descriptor), 0};
}

std::optional<IpAddress> resolveAddress(const std::string& hostText) {
    // Text with a NUL inside would resolve only its first part.
    if (hostText.empty() || hostText.find('\0') != std::string::npos) return std::nullopt;
    // Literals, the text of every listed host, need no resolver.
    if (const std::optional<IpAddress> literal = parseLiteral(hostText)) return literal;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // SOCK_DGRAM keeps to one entry per address instead of one per socket type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(hostText.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    // Frees the list on every return below.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        const IpAddress address = addressOf(entry->ai_addr, entry->ai_addrlen);
        if (address != IpAddress{}) return address;
    }
    return std::nullopt;
}

// Socket errors become echo statuses: ENETDOWN counts as network unreachable, EHOSTDOWN as host
// unreachable, anything unlisted as a general failure.
std::uint32_t statusForSocketError(int error) {
    switch (error) {
        case ENETUNREACH:
        case ENETDOWN: return EchoDestinationNetworkUnreachable;
        case EHOSTUNREACH:
        case EHOSTDOWN: return EchoDestinationHostUnreachable;
        case EMSGSIZE: return EchoPacketTooBig;
        default: return EchoGeneralFailure;
    }
}

int enableSocketOption(int socket, int level, int option) {
    const int enabled = 1;
    return ::setsockopt(socket, level, option, &enabled, sizeof enabled) == 0 ? 0 : errno;
}

int makeNonBlocking(int socket) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0) return errno;
    return ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : errno;
}

int enlargeReceiveBuffer(int socket, int bytes) {
    // SO_RCVBUFFORCE passes the system limit but needs CAP_NET_ADMIN; when it fails, SO_RCVBUF
    // asks again within the limit, and only that second call's errno is returned.
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return 0;
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : errno;
}

int blockIcmpTypesExcept(int socket, std::span<const std::uint8_t> wantedTypes) {
    icmp_filter filter{};
    // A set bit blocks its type, so all start blocked and each wanted type's bit is cleared:
    // wanting {0, 3, 11} clears bits 0, 3 and 11. Types of 32 or more have no bit and are skipped.
    filter.data = ~0u;
    for (const std::uint8_t type : wantedTypes) {
        if (type < 32) filter.data &= ~(1u << type);
    }
    return ::setsockopt(socket, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0 ? 0 : errno;
}

int blockIcmp6TypesExcept(int socket, std::span<const std::uint8_t> wantedTypes) {
    icmp6_filter filter{};
    // The ICMPv6 filter macros cover all 256 types, so no type needs skipping here.
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (const std::uint8_t type : wantedTypes) ICMP6_FILTER_SETPASS(type, &filter);
    return ::setsockopt(socket, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0 ? 0 : errno;
}

int sendDatagram(int socket, std::span<const std::uint8_t> bytes, const IpAddress& destination) {
    const SocketAddress address = socketAddressOf(destination);
    while (true) {
        const ssize_t sent = ::sendto(socket, bytes.data(), bytes.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&address.storage), address.length);
        // A datagram goes out whole or not at all, so any count of zero or more is success; only
        // EINTR is retried.
        if (sent >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

PollResult waitForEvents(std::span<pollfd> entries, std::optional<std::chrono::nanoseconds> timeout) {
    timespec limit{};
    if (timeout) {
        // A negative timeout becomes 0, a wait that returns at once; 1.5 s gives tv_sec 1 and
        // tv_nsec 500000000.
        const auto nanoseconds = std::max<std::int64_t>(timeout->count(), 0);
        limit.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    }
    // No signal mask is passed, so the mask in effect stays as it is.
    const int ready = ::ppoll(entries.data(), entries.size(), timeout ? &limit : nullptr, nullptr);
    if (ready < 0) return PollResult{0, errno};
    return PollResult{ready, 0};
}

ReceivedDatagram receiveDatagram(int socket, std::span<std::uint8_t> buffer) {
    SocketAddress source;
    // Room for two int-sized control messages (TTL or hop limit among them) and one timestamp.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int)) * 2 + CMSG_SPACE(sizeof(timespec))] = {};
    ReceivedDatagram received;
    const ssize_t length =
        receiveMessage(socket, buffer, control, 0, source, received.error, [&](const cmsghdr* header) {
            // `ttl` and `receivedAt` stay empty unless the socket asked for them and the kernel
            // sent them.
            if (const std::optional<std::uint8_t> hops = hopCount(header)) received.ttl = hops;
            if (const auto time = receiveTime(header)) received.receivedAt = time;
        });
    if (length < 0) return received;
    received.length = static_cast<std::size_t>(length);
    received.source = addressOf(&source.storage, source.length);
    return received;
}

QueuedError receiveQueuedError(int socket, std::span<std::uint8_t> buffer) {
    SocketAddress destination;
    // Room for the extended error and the offender's address the kernel appends to it.
    alignas(cmsghdr) unsigned char control[512] = {};
    QueuedError queued;
    const ssize_t length =
        receiveMessage(socket, buffer, control, MSG_ERRQUEUE, destination, queued.error, [&](const cmsghdr* header) {
            if (isExtendedError(header)) readExtendedError(header, queued);
        });
    if (length < 0) return queued;
    queued.length = static_cast<std::size_t>(length);
    queued.destination = addressOf(&destination.storage, destination.length);
    return queued;
}

}  // namespace quorbel
