#include "hostdata/host_address.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorbel {
namespace {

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

}  // namespace
}  // namespace quorbel
