/*
 * Tests the ICMP and ICMPv6 packet helpers against hand-built bytes: the checksum, the echo
 * request layouts, and the matchers that decide whether a packet is the reply to, or an error
 * report about, one specific echo. Helpers assemble IPv4 packets and ICMP messages field by field
 * in network byte order, computing the checksum last. Fixed target, router and self addresses from
 * the documentation ranges, together with one tag, give every case the same expectation. Raw IPv4
 * packets run through a parameterised suite, while ping-socket messages, error-queue requests and
 * ICMPv6 messages each have a table.
 */
#include "monitor/icmp_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/address_resolution.h"

namespace quorbel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Network order, as the matchers take addresses. Literals only.
std::uint32_t address(const char* text) { return resolveAddress(text).value_or(IpAddress{}).ipv4Value(); }

// Copies the value's four bytes as they lie in memory; because address() already gives network
// order, they land in wire order.
void putAddress(Bytes& bytes, std::size_t offset, const char* text) {
    const std::uint32_t value = address(text);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    std::copy(raw, raw + 4, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The checksum field is zeroed first so the sum covers zeros there, then stored high byte first.
void putChecksum(Bytes& icmp) {
    icmp[2] = icmp[3] = 0;
    const std::uint16_t checksum = internetChecksum(icmp);
    icmp[2] = static_cast<std::uint8_t>(checksum >> 8);
    icmp[3] = static_cast<std::uint8_t>(checksum);
}

// The 8-byte header holds type, code, checksum, identifier and sequence, the last two high byte
// first. The body follows, and the checksum covers all of it.
Bytes icmpMessage(std::uint8_t type, std::uint8_t code, std::uint16_t identifier, std::uint16_t sequence,
                  const Bytes& body = {}) {
    Bytes icmp{type,
               code,
               0,
               0,
               static_cast<std::uint8_t>(identifier >> 8),
               static_cast<std::uint8_t>(identifier),
               static_cast<std::uint8_t>(sequence >> 8),
               static_cast<std::uint8_t>(sequence)};
    icmp.insert(icmp.end(), body.begin(), body.end());
    putChecksum(icmp);
    return icmp;
}

// An ICMP error header (unused word zero) quoting `quoted`.
Bytes icmpError(std::uint8_t type, std::uint8_t code, const Bytes& quoted) {
    // An identifier and sequence of 0 give the all-zero second word that error messages carry.
    return icmpMessage(type, code, 0, 0, quoted);
}

// By default the TTL is 57, which the raw matcher test expects back in match.ttl, and the protocol
// is 1, ICMP.
Bytes ipv4Packet(const char* source, const char* destination, const Bytes& payload, std::uint8_t ttl = 57,
                 std::uint8_t protocol = 1, std::size_t optionWords = 0) {
    const std::size_t headerSize = 20 + optionWords * 4;
    Bytes packet(headerSize, 0);
    // Version 4 goes in the high nibble and the header length in 4-byte words in the low one: 20
    // bytes give 0x45, and two option words (28 bytes) give 0x47.
    packet[0] = static_cast<std::uint8_t>(0x40 | (headerSize / 4));
    const std::size_t total = headerSize + payload.size();
    // The total length covers header and payload, high byte first; for a plain reply it is 20 + 8
    // = 28.
    packet[2] = static_cast<std::uint8_t>(total >> 8);
    packet[3] = static_cast<std::uint8_t>(total);
    packet[8] = ttl;
    packet[9] = protocol;
    putAddress(packet, 12, source);
    putAddress(packet, 16, destination);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

constexpr const char* kTarget = "192.0.2.10";
constexpr const char* kRouter = "198.51.100.1";
constexpr const char* kSelf = "203.0.113.5";
constexpr std::uint16_t kIdentifier = 0x4A21;
constexpr std::uint16_t kSequence = 0x0107;

// Every matcher case expects the reply from kTarget with kIdentifier and kSequence; the check
// decides whether the identifier must match too.
EchoExpectation expectation(IdentifierCheck check = IdentifierCheck::Ours) {
    return EchoExpectation{address(kTarget), EchoTag{kIdentifier, kSequence}, check};
}

// The request as an error report quotes it: an IPv4 header from kSelf with TTL 64, followed by the
// echo request.
Bytes ourRequestQuoted(std::uint16_t identifier = kIdentifier, const char* destination = kTarget) {
    return ipv4Packet(kSelf, destination, icmpMessage(kIcmpEchoRequestType, 0, identifier, kSequence), 64);
}

TEST(InternetChecksumTest, FollowsRfc1071) {
    struct Case {
        Bytes bytes;
        std::uint16_t expected;
    };
    // Worked numbers: empty input sums to 0, so its complement is 0xFFFF. A single 0x01 is padded
    // to 0x0100, which gives 0xFEFF. 0xFFFF + 0x0001 = 0x10000 folds to 0x0001, which gives
    // 0xFFFE.
    const Case cases[] = {
        {{}, 0xFFFF},
        {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},  // the RFC's own example
        {{0x01}, 0xFEFF},                                            // odd length pads with zero
        {{0xFF, 0xFF, 0x00, 0x01}, 0xFFFE},                          // carry wraps around
        {{0x08, 0x00, 0xE5, 0xCA, 0x12, 0x34, 0x00, 0x01}, 0x0000},  // a message with its checksum verifies
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(internetChecksum(testCase.bytes), testCase.expected) << ::testing::PrintToString(testCase.bytes);
    }
}

TEST(BuildEchoRequestTest, IsAHeaderWithoutPayload) {
    // Type 8, code 0, then the checksum 0xE5CA: 0x0800 + 0x1234 + 0x0001 = 0x1A35, whose
    // complement is 0xE5CA. The same eight bytes verify to 0 in the checksum test.
    const auto request = buildEchoRequest(EchoTag{0x1234, 0x0001});
    EXPECT_EQ(Bytes(request.begin(), request.end()), (Bytes{0x08, 0x00, 0xE5, 0xCA, 0x12, 0x34, 0x00, 0x01}));
}

// When responder is set, the match must name it and carry the packet's TTL of 57.
struct RawCase {
    const char* name;
    Bytes packet;
    ReplyKind kind;
    const char* responder = nullptr;
};

class MatchRawPacketTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(MatchRawPacketTest, AcceptsOnlyReportsAboutOurRequest) {
    const RawCase& testCase = GetParam();
    const ReplyMatch match = matchRawPacket(testCase.packet, expectation());
    EXPECT_EQ(match.kind, testCase.kind);
    if (testCase.responder) {
        EXPECT_EQ(match.responder, address(testCase.responder));
        EXPECT_EQ(match.ttl, 57);
    }
}

// at() throws on an index past the end, so a wrong offset shows up as an error and not as a silent
// write.
Bytes withByte(Bytes bytes, std::size_t index, std::uint8_t value) {
    bytes.at(index) = value;
    return bytes;
}

Bytes cutTo(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// A 28-byte reply: a 20-byte header and an 8-byte ICMP message, so offset 22 is the first byte of
// the ICMP checksum.
const Bytes kOurReply = ipv4Packet(kTarget, kSelf, icmpMessage(kIcmpEchoReplyType, 0, kIdentifier, kSequence));

// 0x65 claims version 6. 0x4F claims a 60-byte header in a 24-byte packet. Cutting to 24 leaves
// only 4 ICMP bytes. Type 5 is a redirect, which is not treated as a failed delivery. A quote cut
// to 24 bytes holds the IP header but not the echo's identifier and sequence, and neither does a
// quote that names another identifier or destination.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchRawPacketTest,
    ::testing::Values(
        RawCase{"OurReply", kOurReply, ReplyKind::EchoReply, kTarget},
        RawCase{"OurReplyAfterIpOptions",
                ipv4Packet(kTarget, kSelf, icmpMessage(kIcmpEchoReplyType, 0, kIdentifier, kSequence), 57, 1, 2),
                ReplyKind::EchoReply, kTarget},
        RawCase{"ReplyWithPayload",
                ipv4Packet(kTarget, kSelf, icmpMessage(kIcmpEchoReplyType, 0, kIdentifier, kSequence, {1, 2, 3})),
                ReplyKind::EchoReply, kTarget},
        RawCase{"OtherIdentifier",
                ipv4Packet(kTarget, kSelf, icmpMessage(kIcmpEchoReplyType, 0, kIdentifier + 1, kSequence)),
                ReplyKind::Unrelated},
        RawCase{"OtherSequence",
                ipv4Packet(kTarget, kSelf, icmpMessage(kIcmpEchoReplyType, 0, kIdentifier, kSequence + 1)),
                ReplyKind::Unrelated},
        RawCase{"FromAnotherHost",
                ipv4Packet(kRouter, kSelf, icmpMessage(kIcmpEchoReplyType, 0, kIdentifier, kSequence)),
                ReplyKind::Unrelated},
        RawCase{"RequestFromTarget",
                ipv4Packet(kTarget, kSelf, icmpMessage(kIcmpEchoRequestType, 0, kIdentifier, kSequence)),
                ReplyKind::Unrelated},
        RawCase{"BadChecksum", withByte(kOurReply, 22, 0x00), ReplyKind::Unrelated},
        RawCase{"NotIcmp",
                ipv4Packet(kTarget, kSelf, icmpMessage(kIcmpEchoReplyType, 0, kIdentifier, kSequence), 57, 17),
                ReplyKind::Unrelated},
        RawCase{"NotIpv4", withByte(kOurReply, 0, 0x65), ReplyKind::Unrelated},
        RawCase{"HeaderLengthPastEnd", withByte(cutTo(kOurReply, 24), 0, 0x4F), ReplyKind::Unrelated},
        RawCase{"IcmpCutShort", cutTo(kOurReply, 24), ReplyKind::Unrelated},
        RawCase{"Empty", Bytes{}, ReplyKind::Unrelated},
        RawCase{"HostUnreachableAboutOurs",
                ipv4Packet(kRouter, kSelf, icmpError(kIcmpDestinationUnreachableType, 1, ourRequestQuoted())),
                ReplyKind::IcmpError, kRouter},
        RawCase{"TimeExceededAboutOurs",
                ipv4Packet(kRouter, kSelf, icmpError(kIcmpTimeExceededType, 0, ourRequestQuoted())),
                ReplyKind::IcmpError, kRouter},
        RawCase{"ParameterProblemAboutOurs",
                ipv4Packet(kRouter, kSelf, icmpError(kIcmpParameterProblemType, 0, ourRequestQuoted())),
                ReplyKind::IcmpError, kRouter},
        RawCase{"UnreachableAboutAnotherIdentifier",
                ipv4Packet(kRouter, kSelf,
                           icmpError(kIcmpDestinationUnreachableType, 1, ourRequestQuoted(kIdentifier + 1))),
                ReplyKind::Unrelated},
        RawCase{"UnreachableAboutAnotherDestination",
                ipv4Packet(kRouter, kSelf,
                           icmpError(kIcmpDestinationUnreachableType, 1, ourRequestQuoted(kIdentifier, kRouter))),
                ReplyKind::Unrelated},
        RawCase{"RedirectAboutOurs", ipv4Packet(kRouter, kSelf, icmpError(5, 1, ourRequestQuoted())),
                ReplyKind::Unrelated},
        RawCase{
            "UnreachableQuotingTooLittle",
            ipv4Packet(kRouter, kSelf, icmpError(kIcmpDestinationUnreachableType, 1, cutTo(ourRequestQuoted(), 24))),
            ReplyKind::Unrelated}),
    [](const ::testing::TestParamInfo<RawCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(MatchPingMessageTest, TrustsTheKernelWithTheIdentifierOnly) {
    // KernelOwned ignores the identifier, because a ping socket's kernel sets it: 0x0BAD differs
    // from kIdentifier and still matches, while the sequence and source must still agree.
    const EchoExpectation kernelOwned = expectation(IdentifierCheck::KernelOwned);
    const Bytes anyIdentifier = icmpMessage(kIcmpEchoReplyType, 0, 0x0BAD, kSequence);
    struct Case {
        const char* name;
        Bytes message;
        const char* source;
        ReplyKind kind;
    };
    const Case cases[] = {
        {"reply with the kernel's identifier", anyIdentifier, kTarget, ReplyKind::EchoReply},
        {"other sequence", icmpMessage(kIcmpEchoReplyType, 0, 0x0BAD, kSequence + 1), kTarget, ReplyKind::Unrelated},
        {"from another host", anyIdentifier, kRouter, ReplyKind::Unrelated},
        {"cut short", cutTo(anyIdentifier, 7), kTarget, ReplyKind::Unrelated},
    };
    for (const Case& testCase : cases) {
        const ReplyMatch match = matchPingMessage(testCase.message, address(testCase.source), kernelOwned);
        EXPECT_EQ(match.kind, testCase.kind) << testCase.name;
        if (testCase.kind == ReplyKind::EchoReply) {
            EXPECT_EQ(match.responder, address(kTarget));
        }
    }
}

// The error queue hands back the request as sent. With the Ours check, 0x0BAD must equal
// kIdentifier and so fails; a 6-byte cut loses the sequence.
TEST(IsOurEchoRequestTest, RecognisesTheRequestAnErrorQueueReturns) {
    const EchoExpectation kernelOwned = expectation(IdentifierCheck::KernelOwned);
    const Bytes request = icmpMessage(kIcmpEchoRequestType, 0, 0x0BAD, kSequence);
    EXPECT_TRUE(isOurEchoRequest(request, address(kTarget), kernelOwned));
    EXPECT_FALSE(isOurEchoRequest(request, address(kRouter), kernelOwned));
    EXPECT_FALSE(isOurEchoRequest(request, address(kTarget), expectation(IdentifierCheck::Ours)));
    EXPECT_FALSE(
        isOurEchoRequest(icmpMessage(kIcmpEchoRequestType, 0, 0x0BAD, kSequence + 1), address(kTarget), kernelOwned));
    EXPECT_FALSE(isOurEchoRequest(cutTo(request, 6), address(kTarget), kernelOwned));
}

TEST(BuildEcho6RequestTest, LeavesTheChecksumToTheKernel) {
    // The checksum bytes stay zero, and type 0x80 is the ICMPv6 echo request.
    const auto request = buildEcho6Request(EchoTag{0x1234, 0x0001});
    EXPECT_EQ(Bytes(request.begin(), request.end()), (Bytes{0x80, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01}));
}

// Falls back to an IPv6 address of default bytes when the text does not parse.
IpAddress address6(const char* text) { return resolveAddress(text).value_or(IpAddress{IpFamily::V6, {}}); }

constexpr const char* kTarget6 = "2001:db8::10";
constexpr const char* kRouter6 = "2001:db8:ff::1";
constexpr const char* kSelf6 = "2001:db8::5";

// The IPv6 header of our request as an error report quotes it, then the request.
Bytes quotedRequest6(std::uint8_t nextHeader = 58, const char* destination = kTarget6) {
    // A 40-byte IPv6 header: version 6 in the top nibble, a payload length of 8 for the echo
    // header, next header 58 (ICMPv6) unless given, hop limit 64, the source at offset 8 and the
    // destination at 24.
    Bytes packet(40, 0);
    packet[0] = 0x60;
    packet[5] = 8;  // payload length
    packet[6] = nextHeader;
    packet[7] = 64;
    const IpAddress source = address6(kSelf6);
    const IpAddress target = address6(destination);
    std::copy(source.bytes.begin(), source.bytes.end(), packet.begin() + 8);
    std::copy(target.bytes.begin(), target.bytes.end(), packet.begin() + 24);
    const Bytes request = icmpMessage(kIcmp6EchoRequestType, 0, kIdentifier, kSequence);
    packet.insert(packet.end(), request.begin(), request.end());
    return packet;
}

TEST(ReadIcmp6MessageTest, NamesTheEchoAReplyOrReportIsAbout) {
    struct Case {
        const char* name;
        Bytes message;
        const char* source;
        ReplyKind kind;
        const char* target = nullptr;  // where the echo went, for a message about one
    };
    // A report about another destination is still read as IcmpError but names that destination as
    // the target, so matching it to a probe is left to the caller. A reply with a non-zero code is
    // ignored. A 46-byte quote (40 + 6) falls short of the 8-byte echo header, and a quote whose
    // next header is 17 is not about an echo.
    const Case cases[] = {
        {"reply", icmpMessage(kIcmp6EchoReplyType, 0, kIdentifier, kSequence), kTarget6, ReplyKind::EchoReply,
         kTarget6},
        {"reply with a code", icmpMessage(kIcmp6EchoReplyType, 1, kIdentifier, kSequence), kTarget6,
         ReplyKind::Unrelated},
        {"request", icmpMessage(kIcmp6EchoRequestType, 0, kIdentifier, kSequence), kTarget6, ReplyKind::Unrelated},
        {"reply cut short", cutTo(icmpMessage(kIcmp6EchoReplyType, 0, kIdentifier, kSequence), 7), kTarget6,
         ReplyKind::Unrelated},
        {"address unreachable", icmpError(kIcmp6DestinationUnreachableType, 3, quotedRequest6()), kRouter6,
         ReplyKind::IcmpError, kTarget6},
        {"packet too big", icmpError(kIcmp6PacketTooBigType, 0, quotedRequest6()), kRouter6, ReplyKind::IcmpError,
         kTarget6},
        {"hop limit exceeded", icmpError(kIcmp6TimeExceededType, 0, quotedRequest6()), kRouter6, ReplyKind::IcmpError,
         kTarget6},
        {"parameter problem", icmpError(kIcmp6ParameterProblemType, 0, quotedRequest6()), kRouter6,
         ReplyKind::IcmpError, kTarget6},
        {"report about another destination", icmpError(1, 3, quotedRequest6(58, kRouter6)), kRouter6,
         ReplyKind::IcmpError, kRouter6},
        {"report about a UDP packet", icmpError(1, 4, quotedRequest6(17)), kRouter6, ReplyKind::Unrelated},
        {"report quoting too little", icmpError(1, 3, cutTo(quotedRequest6(), 46)), kRouter6, ReplyKind::Unrelated},
        {"redirect", icmpError(137, 0, quotedRequest6()), kRouter6, ReplyKind::Unrelated},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const EchoEvidence evidence = readIcmp6Message(testCase.message, address6(testCase.source));
        EXPECT_EQ(evidence.kind, testCase.kind);
        if (testCase.kind == ReplyKind::Unrelated) continue;
        EXPECT_EQ(evidence.target, address6(testCase.target));
        EXPECT_EQ(evidence.responder, address6(testCase.source));
        EXPECT_EQ(evidence.tag.identifier, kIdentifier);
        EXPECT_EQ(evidence.tag.sequence, kSequence);
    }
    const Bytes reply = icmpMessage(kIcmp6EchoReplyType, 0, kIdentifier, kSequence);
    // The same reply from an IPv4 source is rejected, since ICMPv6 evidence must come from an IPv6
    // address.
    EXPECT_EQ(readIcmp6Message(reply, IpAddress::ipv4(address(kTarget))).kind, ReplyKind::Unrelated)
        << "an IPv4 source";
}

// The type byte decides the family, 8 for IPv4 and 128 for IPv6, so a request is read only under
// its own family, and 7 bytes are too few for the tag.
TEST(EchoRequestTagTest, ReadsOnlyARequestOfItsOwnFamily) {
    const Bytes request4 = icmpMessage(kIcmpEchoRequestType, 0, kIdentifier, kSequence);
    const Bytes request6 = icmpMessage(kIcmp6EchoRequestType, 0, kIdentifier, kSequence);
    ASSERT_TRUE(echoRequestTag(request4, IpFamily::V4));
    EXPECT_EQ(echoRequestTag(request4, IpFamily::V4)->sequence, kSequence);
    ASSERT_TRUE(echoRequestTag(request6, IpFamily::V6));
    EXPECT_EQ(echoRequestTag(request6, IpFamily::V6)->identifier, kIdentifier);
    EXPECT_FALSE(echoRequestTag(request4, IpFamily::V6));
    EXPECT_FALSE(echoRequestTag(request6, IpFamily::V4));
    EXPECT_FALSE(echoRequestTag(cutTo(request6, 7), IpFamily::V6));
}

}  // namespace
}  // namespace quorbel
