#include "presenter/fail_limit.h"

#include <gtest/gtest.h>

namespace quorbel::presenter {
namespace {

struct FailLimitCase {
    const char* typed;
    const char* shown;
};

class FailLimitTest : public ::testing::TestWithParam<FailLimitCase> {};

TEST_P(FailLimitTest, LeavingTheBoxNormalisesItsText) {
    EXPECT_EQ(normalisedFailLimit(GetParam().typed), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Texts, FailLimitTest,
                         ::testing::Values(FailLimitCase{"3", "3"}, FailLimitCase{"007", "7"}, FailLimitCase{"0", ""},
                                           FailLimitCase{"", ""}, FailLimitCase{"abc", ""},
                                           FailLimitCase{"12abc", "12"}, FailLimitCase{"-5", "-5"},
                                           FailLimitCase{"--5", ""}, FailLimitCase{" 4", "4"},
                                           FailLimitCase{"１２", "12"}, FailLimitCase{"2147483647", "2147483647"},
                                           FailLimitCase{"99999999999999999999", "2147483647"},
                                           FailLimitCase{"-99999999999999999999", "-2147483648"}));

}  // namespace
}  // namespace quorbel::presenter
