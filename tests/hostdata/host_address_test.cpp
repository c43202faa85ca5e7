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

}  // namespace
}  // namespace quorbel
