#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace quorbel {

inline constexpr std::uint8_t kIcmpEchoReplyType = 0;
inline constexpr std::uint8_t kIcmpDestinationUnreachableType = 3;
inline constexpr std::uint8_t kIcmpEchoRequestType = 8;
inline constexpr std::uint8_t kIcmpTimeExceededType = 11;
inline constexpr std::uint8_t kIcmpParameterProblemType = 12;

inline constexpr std::uint8_t kIcmp6DestinationUnreachableType = 1;
inline constexpr std::uint8_t kIcmp6PacketTooBigType = 2;
inline constexpr std::uint8_t kIcmp6TimeExceededType = 3;
inline constexpr std::uint8_t kIcmp6ParameterProblemType = 4;
inline constexpr std::uint8_t kIcmp6EchoRequestType = 128;
inline constexpr std::uint8_t kIcmp6EchoReplyType = 129;

inline constexpr std::size_t kIcmpHeaderSize = 8;

enum class IpFamily { V4, V6 };

// An IPv4 or IPv6 address as its bytes in network order; an IPv4 address
// fills the first four.
struct IpAddress {
    IpFamily family = IpFamily::V4;
    std::array<std::uint8_t, 16> bytes{};

    static IpAddress ipv4(std::uint32_t networkOrder);
    static IpAddress ipv6(std::span<const std::uint8_t, 16> networkOrder);
    // The IPv4 address in network order; 0 for an IPv6 address.
    std::uint32_t ipv4Value() const;
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The identifier and sequence number that tie a reply to its request.
struct EchoTag {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
};

// Whose identifier a reply carries. On a raw socket it is ours to check. On a
// ping socket the kernel replaces it with the socket's port and hands the
// socket only replies that carry it.
enum class IdentifierCheck { Ours, KernelOwned };

// What a reply must match to belong to one IPv4 echo request.
struct EchoExpectation {
    std::uint32_t target = 0;  // network order
    EchoTag tag;
    IdentifierCheck identifierCheck = IdentifierCheck::Ours;
};

enum class ReplyKind {
    Unrelated,  // someone else's traffic, damaged, or an ICMP message we do not act on
    EchoReply,  // the target answered our request
    IcmpError,  // an error report about our request: unreachable, time exceeded, parameter problem
};

struct ReplyMatch {
    ReplyKind kind = ReplyKind::Unrelated;
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint32_t responder = 0;  // network order
    std::uint8_t ttl = 0;         // from the IPv4 header; 0 where the message came without one
};

// What an arriving ICMP message says about some echo request, before anyone
// asks whose: the prober looks the request up by its tag, then checks that
// it went to `target`.
struct EchoEvidence {
    ReplyKind kind = ReplyKind::Unrelated;
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    IpAddress responder;  // who sent the message
    IpAddress target;     // where the request went: the replier itself, or the destination an error quotes
    EchoTag tag;
    std::uint8_t ttl = 0;  // from the IPv4 header; 0 where the message came without one
};

// The Internet checksum (RFC 1071) of `bytes`, to be stored big-endian.
std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes);

// An echo request without payload: the 8-byte ICMP header, checksum filled in.
std::array<std::uint8_t, kIcmpHeaderSize> buildEchoRequest(EchoTag tag);

// An ICMPv6 echo request without payload. The checksum covers a pseudo
// header only the kernel knows (the source address), so it stays 0: the
// kernel fills it in on ping and raw ICMPv6 sockets alike.
std::array<std::uint8_t, kIcmpHeaderSize> buildEcho6Request(EchoTag tag);

// True for the ICMP types that report a failed delivery and end the wait.
bool isDeliveryErrorType(std::uint8_t type);
bool isIcmp6DeliveryErrorType(std::uint8_t type);

// The tag of `original` when it is an echo request of `family` (the first
// bytes of an ICMP message we sent, as an error report quotes it).
std::optional<EchoTag> echoRequestTag(std::span<const std::uint8_t> original, IpFamily family);

// True when `original`, the first bytes of an ICMP message we sent to
// `destination`, is the echo request `expectation` describes.
bool isOurEchoRequest(std::span<const std::uint8_t> original, std::uint32_t destination,
                      const EchoExpectation& expectation);

// Reads a packet from a raw IPv4 ICMP socket: IPv4 header, then ICMP.
EchoEvidence readRawIpv4Packet(std::span<const std::uint8_t> packet);
// Reads a message from an IPv4 ping socket: the ICMP message alone, from
// `source` (network order). The kernel hands such a socket echo replies only.
EchoEvidence readPingIpv4Message(std::span<const std::uint8_t> message, std::uint32_t source);
// Reads an ICMPv6 message from `source`, as ping and raw ICMPv6 sockets both
// deliver it: without the IPv6 header, its checksum already checked by the kernel.
EchoEvidence readIcmp6Message(std::span<const std::uint8_t> message, const IpAddress& source);

// Classifies a packet read from a raw ICMP socket: IPv4 header, then ICMP.
ReplyMatch matchRawPacket(std::span<const std::uint8_t> packet, const EchoExpectation& expectation);

// Classifies a message read from a ping socket: the ICMP message alone,
// received from `source` (network order).
ReplyMatch matchPingMessage(std::span<const std::uint8_t> message, std::uint32_t source,
                            const EchoExpectation& expectation);

}  // namespace quorbel
