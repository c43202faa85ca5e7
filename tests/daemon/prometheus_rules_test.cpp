// The example alert rules the service package ships: valid for Prometheus,
// and each alert fires when it should and not before.

#include <gtest/gtest.h>

#include "tests/support/network_namespace.h"

namespace quorbel {
namespace {

class PrometheusRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::runProgram({"sh", "-c", "command -v promtool"}).exitCode != 0)
            GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    }
};

TEST_F(PrometheusRulesTest, TheRulesAreValid) {
    const testing::ProgramRun check = testing::runProgram({"promtool", "check", "rules", QUORBEL_RULES_PATH});
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(PrometheusRulesTest, EachAlertFiresForItsSeries) {
    const testing::ProgramRun run = testing::runProgram({"promtool", "test", "rules", QUORBEL_RULES_TEST_PATH});
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace
}  // namespace quorbel
