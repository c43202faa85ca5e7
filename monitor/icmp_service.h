#pragma once

// Thin wrappers over the system's ICMP service (iphlpapi), Windows only.

#include <windows.h>
// These build on windows.h.
#include <ipexport.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "monitor/icmp_packet.h"

namespace quorbel {

// An ICMP service handle (IcmpCreateFile, Icmp6CreateFile), closed once.
class IcmpServiceHandle {
public:
    IcmpServiceHandle() = default;
    explicit IcmpServiceHandle(HANDLE handle) : handle_(handle) {}
    ~IcmpServiceHandle() { close(); }
    IcmpServiceHandle(IcmpServiceHandle&& other) noexcept;
    IcmpServiceHandle& operator=(IcmpServiceHandle&& other) noexcept;
    IcmpServiceHandle(const IcmpServiceHandle&) = delete;
    IcmpServiceHandle& operator=(const IcmpServiceHandle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // 0, or the error of IcmpCloseHandle.
    DWORD close();

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct ServiceOpening {
    IcmpServiceHandle handle;
    DWORD error = 0;  // GetLastError() when no handle was given
};

ServiceOpening openIcmpService(IpFamily family);

// Room for one reply to an echo without data, with its options, an error
// report's 8 bytes and the IO_STATUS_BLOCK the service keeps in the buffer,
// in either family and either reply layout (ICMP_ECHO_REPLY32 or
// ICMP_ECHO_REPLY).
inline constexpr std::size_t kEchoReplyBufferBytes = 256;

// Sends one echo without data through `service`, waiting at most `timeoutMs`
// for its reply; the service then queues `ended(context, ...)` to the
// calling thread, run in its next alertable wait. Returns 0 when the echo
// is on its way, else the error that kept it from being sent.
DWORD sendEcho(HANDLE service, const IpAddress& target, int timeoutMs, std::span<std::byte> replyBuffer,
               PIO_APC_ROUTINE ended, void* context);

// What the service left in a reply buffer once the echo ended.
struct ServiceReply {
    bool replied = false;      // a reply record is there; else `error` says why not
    DWORD error = 0;           // the parse's GetLastError(): an IP_STATUS code, or a Win32 error
    std::uint32_t status = 0;  // the record's IP_STATUS
    IpAddress responder;
};

ServiceReply readServiceReply(IpFamily family, std::span<std::byte> replyBuffer);

// How an error the service gave for an echo (from sending it or from its
// end) ends that echo: the reply record status of a miss, or nothing when
// the error is this machine's own trouble, which says nothing of the host.
std::optional<std::uint32_t> statusForServiceError(DWORD error);

}  // namespace quorbel
