#include "monitor/icmp_service.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
// The APC form of IcmpSendEcho2 is declared only where PIO_APC_ROUTINE is
// known; winternl.h above gives it.
#define PIO_APC_ROUTINE_DEFINED
#include <icmpapi.h>

#include <array>
#include <cstring>
#include <utility>

namespace quorbel {
namespace {

// Address, Status and RoundTripTime open ICMP_ECHO_REPLY and
// ICMP_ECHO_REPLY32 alike; the pointer-sized fields after them differ, so
// nothing past them is read.
struct EchoReplyHead {
    ULONG address;
    ULONG status;
    ULONG roundTripTime;
};

// The SDK's ICMPV6_ECHO_REPLY, byte-packed as its IPV6_ADDRESS_EX is.
#pragma pack(push, 1)
struct Echo6ReplyHead {
    USHORT port;
    ULONG flowInformation;
    USHORT address[8];
    ULONG scopeId;
    ULONG status;
    unsigned int roundTripTime;
};
#pragma pack(pop)

static_assert(sizeof(EchoReplyHead) <= kEchoReplyBufferBytes && sizeof(Echo6ReplyHead) <= kEchoReplyBufferBytes);
static_assert(sizeof(ICMP_ECHO_REPLY) + 8 + sizeof(IO_STATUS_BLOCK) + MAX_OPT_SIZE <= kEchoReplyBufferBytes);

sockaddr_in6 socketAddress6(const IpAddress& address) {
    sockaddr_in6 result{};
    result.sin6_family = AF_INET6;
    std::memcpy(&result.sin6_addr, address.bytes.data(), sizeof result.sin6_addr);
    return result;
}

// Errors that say this machine cannot probe at all, whatever the host.
bool isLocalTrouble(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_PARAMETER:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED:
        case ERROR_INSUFFICIENT_BUFFER:
        case IP_BUF_TOO_SMALL:
        case IP_NO_RESOURCES:
        case IP_BAD_REQ: return true;
        default: return false;
    }
}

}  // namespace

IcmpServiceHandle::IcmpServiceHandle(IcmpServiceHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

IcmpServiceHandle& IcmpServiceHandle::operator=(IcmpServiceHandle&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

DWORD IcmpServiceHandle::close() {
    if (!valid()) return 0;
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return ::IcmpCloseHandle(handle) ? 0 : ::GetLastError();
}

ServiceOpening openIcmpService(IpFamily family) {
    const HANDLE handle = family == IpFamily::V4 ? ::IcmpCreateFile() : ::Icmp6CreateFile();
    if (handle == INVALID_HANDLE_VALUE) return ServiceOpening{IcmpServiceHandle(), ::GetLastError()};
    return ServiceOpening{IcmpServiceHandle(handle), 0};
}

DWORD sendEcho(HANDLE service, const IpAddress& target, int timeoutMs, std::span<std::byte> replyBuffer,
               PIO_APC_ROUTINE ended, void* context) {
    // No request data, but a valid pointer for it all the same.
    char noData = 0;
    const auto replySize = static_cast<DWORD>(replyBuffer.size());
    const auto timeout = static_cast<DWORD>(timeoutMs);
    DWORD replies = 0;
    if (target.family == IpFamily::V4) {
        replies = ::IcmpSendEcho2(service, nullptr, ended, context, target.ipv4Value(), &noData, 0, nullptr,
                                  replyBuffer.data(), replySize, timeout);
    } else {
        sockaddr_in6 source = socketAddress6(IpAddress{IpFamily::V6, {}});
        sockaddr_in6 destination = socketAddress6(target);
        replies = ::Icmp6SendEcho2(service, nullptr, ended, context, &source, &destination, &noData, 0, nullptr,
                                   replyBuffer.data(), replySize, timeout);
    }
    // Sent and waiting is reported as a failure with ERROR_IO_PENDING; an echo
    // that ended at once still has its routine queued.
    if (replies != 0) return 0;
    const DWORD error = ::GetLastError();
    return error == ERROR_IO_PENDING ? 0 : error;
}

ServiceReply readServiceReply(IpFamily family, std::span<std::byte> replyBuffer) {
    ServiceReply reply;
    const auto size = static_cast<DWORD>(replyBuffer.size());
    const DWORD replies = family == IpFamily::V4 ? ::IcmpParseReplies(replyBuffer.data(), size)
                                                 : ::Icmp6ParseReplies(replyBuffer.data(), size);
    if (replies == 0) {
        reply.error = ::GetLastError();
        return reply;
    }
    reply.replied = true;
    if (family == IpFamily::V4) {
        EchoReplyHead head{};
        std::memcpy(&head, replyBuffer.data(), sizeof head);
        reply.status = head.status;
        reply.responder = IpAddress::ipv4(head.address);
        return reply;
    }
    Echo6ReplyHead head{};
    std::memcpy(&head, replyBuffer.data(), sizeof head);
    reply.status = head.status;
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), head.address, bytes.size());
    reply.responder = IpAddress::ipv6(bytes);
    return reply;
}

std::optional<std::uint32_t> statusForServiceError(DWORD error) {
    if (isLocalTrouble(error)) return std::nullopt;
    switch (error) {
        case ERROR_NETWORK_UNREACHABLE: return IP_DEST_NET_UNREACHABLE;
        case ERROR_HOST_UNREACHABLE: return IP_DEST_HOST_UNREACHABLE;
        case ERROR_PROTOCOL_UNREACHABLE: return IP_DEST_PROT_UNREACHABLE;
        case ERROR_PORT_UNREACHABLE: return IP_DEST_PORT_UNREACHABLE;
        case ERROR_TIMEOUT: return IP_REQ_TIMED_OUT;
        default: break;
    }
    // The service's own codes are the reply record's.
    if (error > IP_STATUS_BASE && error <= IP_PENDING) return error;
    return IP_GENERAL_FAILURE;
}

}  // namespace quorbel
