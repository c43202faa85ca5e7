/*
 * Builds ICMP and ICMPv6 echo requests and reads incoming datagrams to decide whether they concern
 * an expected echo. Each reader takes one input form: a whole IPv4 packet from a raw socket, a
 * bare ICMP message plus its sender, or an ICMPv6 message. It reduces that input to an
 * EchoEvidence naming the kind, the responder, and the target and tag of the request it concerns.
 * matchFor then compares the evidence with an EchoExpectation and yields a ReplyMatch, or a
 * default one when it does not fit. Echo replies identify the request by their own tag, and error
 * reports by the request they quote.
 */
#include "monitor/icmp_packet.h"

#include <algorithm>
#include <cstring>

namespace quorbel {
namespace {

constexpr std::size_t kMinimumIpv4HeaderSize = 20;
constexpr std::size_t kIpv6HeaderSize = 40;
constexpr std::uint8_t kIcmpProtocol = 1;
constexpr std::uint8_t kIcmp6NextHeader = 58;

// Reads in network byte order, so bytes 0x12, 0x34 give 0x1234; callers must have checked that
// offset + 1 is in range.
std::uint16_t readBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// Addresses stay in network order: the bytes are copied, not reinterpreted.
std::uint32_t readAddress(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t address = 0;
    std::memcpy(&address, bytes.data() + offset, sizeof address);
    return address;
}

IpAddress readIpv6Address(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return IpAddress::ipv6(bytes.subspan(offset).first<16>());
}

EchoTag readTag(std::span<const std::uint8_t> icmp) {
    // Identifier and sequence sit at bytes 4 to 7 of the header, both for echo requests and
    // replies and for ICMPv6.
    return EchoTag{readBigEndian16(icmp, 4), readBigEndian16(icmp, 6)};
}

struct Ipv4Packet {
    std::uint8_t ttl = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::span<const std::uint8_t> payload;
};

// Splits an IPv4 packet carrying ICMP into header fields and payload. An
// embedded packet (inside an ICMP error) may be cut short by its sender, so
// only the header must be whole.
bool parseIcmpOverIpv4(std::span<const std::uint8_t> packet, Ipv4Packet& parsed) {
    if (packet.size() < kMinimumIpv4HeaderSize) return false;
    if ((packet[0] >> 4) != 4) return false;
    // The low nibble counts 32-bit words: a first byte of 0x45 means version 4 with a 20-byte
    // header, and 0x46 means a 24-byte header.
    const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (headerSize < kMinimumIpv4HeaderSize || packet.size() < headerSize) return false;
    if (packet[9] != kIcmpProtocol) return false;
    const std::size_t totalLength = readBigEndian16(packet, 2);
    // The total-length field trims bytes beyond the packet. A quoted packet of 28 bytes that
    // claims 84 keeps its 8 available payload bytes, and a length smaller than the header falls
    // back to the buffer size.
    const std::size_t end = totalLength >= headerSize ? std::min(packet.size(), totalLength) : packet.size();
    parsed.ttl = packet[8];
    parsed.source = readAddress(packet, 12);
    parsed.destination = readAddress(packet, 16);
    parsed.payload = packet.subspan(headerSize, end - headerSize);
    return true;
}

bool tagMatches(EchoTag tag, const EchoExpectation& expectation) {
    if (tag.sequence != expectation.tag.sequence) return false;
    // With KernelOwned only the sequence must agree; otherwise the identifier must agree too.
    return expectation.identifierCheck == IdentifierCheck::KernelOwned || tag.identifier == expectation.tag.identifier;
}

ReplyMatch matchFor(const EchoEvidence& evidence, const EchoExpectation& expectation) {
    // Replies and errors alike are compared by the target of the request they concern; for an echo
    // reply, that target is its sender.
    if (evidence.kind == ReplyKind::Unrelated || evidence.target != IpAddress::ipv4(expectation.target) ||
        !tagMatches(evidence.tag, expectation)) {
        return {};
    }
    return ReplyMatch{evidence.kind, evidence.type, evidence.code, evidence.responder.ipv4Value(), evidence.ttl};
}

}  // namespace

IpAddress IpAddress::ipv4(std::uint32_t networkOrder) {
    IpAddress address;
    std::memcpy(address.bytes.data(), &networkOrder, sizeof networkOrder);
    return address;
}

IpAddress IpAddress::ipv6(std::span<const std::uint8_t, 16> networkOrder) {
    IpAddress address;
    address.family = IpFamily::V6;
    std::copy(networkOrder.begin(), networkOrder.end(), address.bytes.begin());
    return address;
}

// An IPv6 address yields 0 rather than part of its bytes.
std::uint32_t IpAddress::ipv4Value() const { return family == IpFamily::V4 ? readAddress(bytes, 0) : 0; }

std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t index = 0;
    // Sums big-endian 16-bit words in 32 bits; an odd trailing byte counts as the high byte of a
    // zero-padded word.
    for (; index + 1 < bytes.size(); index += 2) sum += readBigEndian16(bytes, index);
    if (index < bytes.size()) sum += static_cast<std::uint32_t>(bytes[index]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, kIcmpHeaderSize> buildEchoRequest(EchoTag tag) {
    // Starts from the ICMPv6 layout, which differs only in its type byte. The checksum field is
    // still zero when the sum is computed, as it must be.
    std::array<std::uint8_t, kIcmpHeaderSize> request = buildEcho6Request(tag);
    request[0] = kIcmpEchoRequestType;
    const std::uint16_t checksum = internetChecksum(request);
    request[2] = static_cast<std::uint8_t>(checksum >> 8);
    request[3] = static_cast<std::uint8_t>(checksum & 0xFF);
    return request;
}

std::array<std::uint8_t, kIcmpHeaderSize> buildEcho6Request(EchoTag tag) {
    return {
        kIcmp6EchoRequestType,
        0,
        0,
        0,
        static_cast<std::uint8_t>(tag.identifier >> 8),
        static_cast<std::uint8_t>(tag.identifier & 0xFF),
        static_cast<std::uint8_t>(tag.sequence >> 8),
        static_cast<std::uint8_t>(tag.sequence & 0xFF),
    };
}

bool isDeliveryErrorType(std::uint8_t type) {
    return type == kIcmpDestinationUnreachableType || type == kIcmpTimeExceededType ||
           type == kIcmpParameterProblemType;
}

bool isIcmp6DeliveryErrorType(std::uint8_t type) {
    return type == kIcmp6DestinationUnreachableType || type == kIcmp6PacketTooBigType ||
           type == kIcmp6TimeExceededType || type == kIcmp6ParameterProblemType;
}

std::optional<EchoTag> echoRequestTag(std::span<const std::uint8_t> original, IpFamily family) {
    const std::uint8_t requestType = family == IpFamily::V4 ? kIcmpEchoRequestType : kIcmp6EchoRequestType;
    // Needs a whole ICMP header carrying the family's request type with code 0; only then are the
    // tag bytes read.
    if (original.size() < kIcmpHeaderSize || original[0] != requestType || original[1] != 0) return std::nullopt;
    return readTag(original);
}

bool isOurEchoRequest(std::span<const std::uint8_t> original, std::uint32_t destination,
                      const EchoExpectation& expectation) {
    const std::optional<EchoTag> tag = echoRequestTag(original, IpFamily::V4);
    return tag && destination == expectation.target && tagMatches(*tag, expectation);
}

EchoEvidence readRawIpv4Packet(std::span<const std::uint8_t> packet) {
    Ipv4Packet received;
    if (!parseIcmpOverIpv4(packet, received)) return {};
    const std::span<const std::uint8_t> icmp = received.payload;
    // Raw sockets see packets before the kernel's own checksum check.
    if (icmp.size() < kIcmpHeaderSize || internetChecksum(icmp) != 0) return {};
    EchoEvidence evidence;
    evidence.type = icmp[0];
    evidence.code = icmp[1];
    evidence.responder = IpAddress::ipv4(received.source);
    evidence.ttl = received.ttl;
    if (icmp[0] == kIcmpEchoReplyType && icmp[1] == 0) {
        evidence.kind = ReplyKind::EchoReply;
        evidence.target = evidence.responder;
        evidence.tag = readTag(icmp);
        return evidence;
    }
    // An error report names the request by quoting its IPv4 header and
    // first eight bytes after the ICMP error header.
    Ipv4Packet quoted;
    // Only the three delivery error types are read. The quoted IPv4 header must be whole, while
    // its payload may be just the eight bytes that hold the tag.
    if (!isDeliveryErrorType(icmp[0]) || !parseIcmpOverIpv4(icmp.subspan(kIcmpHeaderSize), quoted)) return {};
    const std::optional<EchoTag> tag = echoRequestTag(quoted.payload, IpFamily::V4);
    if (!tag) return {};
    evidence.kind = ReplyKind::IcmpError;
    // The target is the quoted request's destination; the reporting router stays as the responder.
    evidence.target = IpAddress::ipv4(quoted.destination);
    evidence.tag = *tag;
    return evidence;
}

EchoEvidence readPingIpv4Message(std::span<const std::uint8_t> message, std::uint32_t source) {
    // Only echo replies are accepted from this form; the sender arrives separately, and the TTL is
    // left unset.
    if (message.size() < kIcmpHeaderSize || message[0] != kIcmpEchoReplyType || message[1] != 0) return {};
    EchoEvidence evidence;
    evidence.kind = ReplyKind::EchoReply;
    evidence.type = message[0];
    evidence.code = message[1];
    evidence.responder = IpAddress::ipv4(source);
    evidence.target = evidence.responder;
    evidence.tag = readTag(message);
    return evidence;
}

EchoEvidence readIcmp6Message(std::span<const std::uint8_t> message, const IpAddress& source) {
    if (message.size() < kIcmpHeaderSize || source.family != IpFamily::V6) return {};
    EchoEvidence evidence;
    evidence.type = message[0];
    evidence.code = message[1];
    evidence.responder = source;
    if (message[0] == kIcmp6EchoReplyType && message[1] == 0) {
        evidence.kind = ReplyKind::EchoReply;
        evidence.target = source;
        evidence.tag = readTag(message);
        return evidence;
    }
    // The quoted request follows the error header: a whole IPv6 header
    // (our requests carry no extension headers), then the ICMPv6 header.
    if (!isIcmp6DeliveryErrorType(message[0])) return {};
    const std::span<const std::uint8_t> quoted = message.subspan(kIcmpHeaderSize);
    // Byte 6 of the quoted header is its next-header field and must name ICMPv6.
    if (quoted.size() < kIpv6HeaderSize || (quoted[0] >> 4) != 6 || quoted[6] != kIcmp6NextHeader) return {};
    const std::optional<EchoTag> tag = echoRequestTag(quoted.subspan(kIpv6HeaderSize), IpFamily::V6);
    if (!tag) return {};
    evidence.kind = ReplyKind::IcmpError;
    // Offset 24 is where the destination address starts in an IPv6 header.
    evidence.target = readIpv6Address(quoted, 24);
    evidence.tag = *tag;
    return evidence;
}

ReplyMatch matchRawPacket(std::span<const std::uint8_t> packet, const EchoExpectation& expectation) {
    return matchFor(readRawIpv4Packet(packet), expectation);
}

ReplyMatch matchPingMessage(std::span<const std::uint8_t> message, std::uint32_t source,
                            const EchoExpectation& expectation) {
    return matchFor(readPingIpv4Message(message, source), expectation);
}

}  // namespace quorbel
