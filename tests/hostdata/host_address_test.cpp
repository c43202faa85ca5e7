/*
 * Checks two free functions on address text through tables of input and expected result.
 * isProbeableAddress accepts only strictly written IPv4 and IPv6 forms. silentAddressKind names
 * the reserved block an address falls in, or gives None. Each table row is checked on its own,
 * with the input streamed into the failure message so the failing row is visible.
 */
#include "hostdata/host_address.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorbel {
namespace {

// The rejected cases show the accepted IPv4 form is exactly four decimal parts of 0 to 255, with
// no leading zero, sign, hex, single number, surrounding space, non-ASCII digit or trailing NUL;
// the last case builds a 10-byte string so the NUL is kept.
TEST(HostAddressTest, OnlyDottedIpv4AddressesAreProbed) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"10.20.30.40", true},
        {"", false},
        {"127.0.0.", false},
        {"127.0.0", false},
        {"127.0.0.1.", false},
        {"127.0.0.1.5", false},
        {"256.0.0.1", false},
        {"1.2.3.999", false},
        {"localhost", false},
        {"127.0.0.01", false},
        {" 127.0.0.1", false},
        {"127.0.0.1 ", false},
        {"127..0.1", false},
        {"0x7f.0.0.1", false},
        {"2130706433", false},
        {"-1.0.0.1", false},
        {"１２７.0.0.1", false},
        {std::string("127.0.0.1\0", 10), false},
    };
    for (const auto& [address, probeable] : cases) EXPECT_EQ(isProbeableAddress(address), probeable) << address;
}

// The pair febf::1 refused and fec0::1 accepted marks the edge of the fe80::/10 link-local block,
// whose addresses need a zone. The ::ffff: IPv4-mapped form is refused, while a dotted tail after
// another prefix is read as long as its parts are valid.
TEST(HostAddressTest, Ipv6AddressesAreProbedExceptThoseNeedingAZoneOrAnIpv4Form) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"::1", true},
        {"2001:db8::1", true},
        {"2001:DB8:0:0:0:0:0:1", true},
        {"fd00:200::2", true},
        {"2001:db8::192.0.2.1", true},
        {"::", true},
        {"2001:db8::1::2", false},
        {"2001:db8:::1", false},
        {"2001:db8::12345", false},
        {"2001:db8::g", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"[2001:db8::1]", false},
        {" ::1", false},
        {"::1 ", false},
        {"fe80::1", false},
        {"fe80::1%eth0", false},
        {"2001:db8::1%1", false},
        {"febf::1", false},
        {"fec0::1", true},
        {"::ffff:192.0.2.1", false},
        {"2001:db8::256.0.0.1", false},
        {std::string("::1\0", 4), false},
        {":", false},
    };
    for (const auto& [address, probeable] : cases) EXPECT_EQ(isProbeableAddress(address), probeable) << address;
}

// Each block's edges and a neighbour just outside, so a prefix one bit off shows.
TEST(HostAddressTest, AddressesThatCanNeverAnswerAreNamed) {
    // For each block the entries sit on its edges and just outside them; for example 3fff:fff::1
    // is inside and 3fff:1000::1 outside, so that block is 3fff::/20. Text that is not probeable,
    // such as the empty string or a part with a leading zero, gives None.
    const std::vector<std::pair<std::string, SilentAddress>> cases = {
        {"192.0.2.1", SilentAddress::Documentation},
        {"192.0.2.0", SilentAddress::Documentation},
        {"192.0.2.255", SilentAddress::Documentation},
        {"192.0.3.0", SilentAddress::None},
        {"192.0.1.255", SilentAddress::None},
        {"198.51.100.7", SilentAddress::Documentation},
        {"198.51.101.7", SilentAddress::None},
        {"203.0.113.200", SilentAddress::Documentation},
        {"203.0.112.200", SilentAddress::None},
        {"0.0.0.0", SilentAddress::ThisNetwork},
        {"0.255.255.255", SilentAddress::ThisNetwork},
        {"1.0.0.0", SilentAddress::None},
        {"224.0.0.1", SilentAddress::Multicast},
        {"239.255.255.255", SilentAddress::Multicast},
        {"223.255.255.255", SilentAddress::None},
        {"240.0.0.1", SilentAddress::Reserved},
        {"255.255.255.254", SilentAddress::Reserved},
        {"255.255.255.255", SilentAddress::Broadcast},
        {"127.0.0.1", SilentAddress::None},
        {"10.0.0.1", SilentAddress::None},
        {"2001:db8::1", SilentAddress::Documentation},
        {"2001:DB8:ffff::", SilentAddress::Documentation},
        {"2001:db9::1", SilentAddress::None},
        {"2001:db7:ffff::1", SilentAddress::None},
        {"3fff::1", SilentAddress::Documentation},
        {"3fff:fff::1", SilentAddress::Documentation},
        {"3fff:1000::1", SilentAddress::None},
        {"ff02::1", SilentAddress::Multicast},
        {"ff00::", SilentAddress::Multicast},
        {"fe80::1", SilentAddress::None},  // not probeable at all: refused elsewhere
        {"::", SilentAddress::Unspecified},
        {"::1", SilentAddress::None},
        {"2606:4700::1111", SilentAddress::None},
        {"::ffff:192.0.2.1", SilentAddress::None},  // not probeable: listed by its IPv4 form
        {"", SilentAddress::None},
        {"192.0.2.01", SilentAddress::None},
    };
    // Both sides are cast to int so a mismatch prints as two numbers rather than as an enum value.
    for (const auto& [address, kind] : cases)
        EXPECT_EQ(static_cast<int>(silentAddressKind(address)), static_cast<int>(kind)) << address;
}

}  // namespace
}  // namespace quorbel
