/*
 * Checks textToInteger against a table of inputs and the integer each should yield. Every Case
 * becomes its own test run through the parameterized fixture.
 */
#include "hostdata/text_number.h"

#include <gtest/gtest.h>

namespace quorbel {
namespace {

struct Case {
    const char* text;
    std::int32_t expected;
};

class TextToIntegerTest : public ::testing::TestWithParam<Case> {};

TEST_P(TextToIntegerTest, ReadsLeadingNumber) {
    // The text is quoted in the failure message so that empty or whitespace-only inputs stay
    // visible.
    EXPECT_EQ(textToInteger(GetParam().text), GetParam().expected) << "text: \"" << GetParam().text << '"';
}

// Reading stops at the first non-digit ("1 2" gives 1), and a sign must touch its digits ("- 3"
// gives 0). Values out of range clamp to the int32 limits. The minimum is written -2147483647 - 1
// because the literal 2147483648 does not fit in an int.
INSTANTIATE_TEST_SUITE_P(Cases, TextToIntegerTest,
                         ::testing::Values(Case{"", 0}, Case{"abc", 0}, Case{"0", 0}, Case{"12", 12}, Case{"  7", 7},
                                           Case{"\t-3", -3}, Case{"+5", 5}, Case{"12ms", 12}, Case{"1 2", 1},
                                           Case{"-", 0}, Case{"- 3", 0}, Case{"007", 7},
                                           Case{"\xEF\xBC\x91\xEF\xBC\x92", 12},  // full-width 12
                                           Case{"3\xEF\xBC\x90", 30},             // mixed 3 and full-width 0
                                           Case{"\xEF\xBC", 0},                   // cut-off multibyte sequence
                                           Case{"2147483647", 2147483647}, Case{"2147483648", 2147483647},
                                           Case{"99999999999999999999", 2147483647},
                                           Case{"-2147483648", -2147483647 - 1},
                                           Case{"-99999999999999999999", -2147483647 - 1}));

}  // namespace
}  // namespace quorbel
