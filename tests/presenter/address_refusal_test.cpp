// Which addresses typed as IPv6 the add-host window takes, and the words of a refusal.
#include "presenter/address_refusal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace quorbel::presenter {
namespace {

struct RefusalCase {
    const char* typed;
    const char* refusal;  // nullptr: added as typed
};

class Ipv6RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Ipv6RefusalTest, TakesWhatIsProbedAndNamesWhyNot) {
    const std::optional<std::string> refusal = ipv6Refusal(GetParam().typed);
    if (GetParam().refusal == nullptr)
        EXPECT_EQ(refusal, std::nullopt);
    else
        EXPECT_EQ(refusal, std::optional<std::string>(GetParam().refusal));
}

// The edges of the ranges and the spellings the system reads alike, on every system.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv6RefusalTest,
    ::testing::Values(
        RefusalCase{"FE80::1", "“FE80::1”是链路本地地址（fe80::/10），需要区域标识才能探测，本程序不探测此类地址。"},
        RefusalCase{"febf:ffff::1",
                    "“febf:ffff::1”是链路本地地址（fe80::/10），需要区域标识才能探测，本程序不探测此类地址。"},
        RefusalCase{"fec0::1", nullptr}, RefusalCase{"fe7f::1", nullptr},
        RefusalCase{"::ffff:c000:201", "“::ffff:c000:201”是 IPv4 映射地址，请取消勾选“IPv6”后按 IPv4 地址输入。"},
        RefusalCase{"::fffe:c000:201", nullptr},
        RefusalCase{"127.0.0.1", "“127.0.0.1”是 IPv4 地址，请取消勾选“IPv6”后在地址框中输入。"},
        RefusalCase{"::1%1", "“::1%1”带有区域标识（%号之后的部分），本程序不探测带区域标识的地址。"},
        RefusalCase{"1:2:3:4:5:6:7:8:9", "“1:2:3:4:5:6:7:8:9”不是 IPv6 地址（例如 2001:db8::1）。"},
        RefusalCase{"", "“”不是 IPv6 地址（例如 2001:db8::1）。"}),
    [](const auto& instance) {
        std::string name;
        for (const char* character = instance.param.typed; *character != '\0'; ++character)
            name += std::isalnum(static_cast<unsigned char>(*character)) ? *character : '_';
        return "Case" + std::to_string(instance.index) + "_" + name;
    });

}  // namespace
}  // namespace quorbel::presenter
