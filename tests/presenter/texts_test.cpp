// Texts with values in them: each value lands where it belongs, as it is.
#include "presenter/texts.h"

#include <gtest/gtest.h>

#include <string>

namespace quorbel::presenter::texts {
namespace {

struct FilledCase {
    const char* what;
    std::string text;
    const char* expected;
};

class FilledTextTest : public ::testing::TestWithParam<FilledCase> {};

TEST_P(FilledTextTest, PlacesEachValueVerbatim) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// Names and reasons come from the operator's files and the system: a "%3"
// in them is text, never a place for a later value.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilledTextTest,
    ::testing::Values(FilledCase{"FireWithPlaceholdersInTheName", triggerFired("web%3", "127.0.0.%2", 4, "任意主机", 5),
                                 "已触发关机：web%3（127.0.0.%2）无响应4次，规则 任意主机，限值 5"},
                      FilledCase{"FireNoticeWithPlaceholdersInTheName",
                                 fireNoticeCause("%1%2", "::1", 2, "所有主机", 2),
                                 "%1%2（::1）无响应2次，触发条件：所有主机，无响应计数 2"},
                      FilledCase{"ShutdownFailedWithPercentInTheReason", shutdownFailed(3, "100% busy %1"),
                                 "关机失败（方式3）：100% busy %1"},
                      FilledCase{"TaskTimedOutBeforeTheShutdown", taskTimedOut(120, shutdownRequested(2)),
                                 "关机前任务超时（120秒），继续关机；已请求关机（方式2）"},
                      FilledCase{"TaskPathTooLong", taskPathTooLong(300, 259),
                                 "设置未能保存。\n关机前执行的命令行有300字节，最多只能保存259字节。"},
                      FilledCase{"ServiceShownWithALargePid", serviceShown(4194304),
                                 "显示 quorbeld（pid 4194304）的状态，本窗口不监测"},
                      FilledCase{"ShareOfTwoThirds", answeredShare(2.0 / 3), "67%"},
                      FilledCase{"ShareOfNoRound", answeredShare(std::nullopt), "-"},
                      FilledCase{"HostWithAPercentInItsName", hostWithShare("50%", 50), "50% 50%"}),
    [](const auto& instance) { return std::string(instance.param.what); });

}  // namespace
}  // namespace quorbel::presenter::texts
