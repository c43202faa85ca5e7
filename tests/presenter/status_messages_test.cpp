// What the status bar says once the shutdown after a fire was asked for.
#include "presenter/status_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace quorbel::presenter {
namespace {

// With no task given, the report carries a default TaskOutcome, which adds nothing to the status.
ShutdownReport report(std::optional<ShutdownMethod> method, Status status, TaskOutcome task = {}) {
    return ShutdownReport{method, std::move(status), std::move(task)};
}

// Builds an outcome of one kind; the reason and time limit stay empty or zero unless a case needs
// them.
TaskOutcome task(TaskOutcome::Kind kind, Reason reason = {}, std::chrono::seconds timeLimit = {}) {
    TaskOutcome outcome;
    outcome.kind = kind;
    outcome.reason = std::move(reason);
    outcome.timeLimit = timeLimit;
    return outcome;
}

// The program words Linux's error numbers in Chinese; Windows words its own
// errors, and a text that came with the error stays as it came there.
#ifdef _WIN32
#define NO_SUCH_FILE_WORDS "No such file or directory"
#else
// The expected status for a missing program is built by joining string literals around this macro.
#define NO_SUCH_FILE_WORDS "不存在"
#endif

// phase is the monitor phase shutdownShown is expected to set, empty where it sets none; accepted
// is whether the shutdown counts as under way.
struct ShutdownCase {
    const char* what;
    ShutdownReport report;
    ShutdownCalls calls;
    const char* status;
    std::optional<MonitorPhase> phase;
    bool accepted;
};

class ShutdownShownTest : public ::testing::TestWithParam<ShutdownCase> {};

// All three outputs are checked together for each case.
TEST_P(ShutdownShownTest, SaysWhatHappenedAndWhetherTheMachineGoesDown) {
    const ShutdownShown shown = shutdownShown(GetParam().report, GetParam().calls);
    EXPECT_EQ(shown.status, GetParam().status);
    EXPECT_EQ(shown.phase, GetParam().phase);
    EXPECT_EQ(shown.shutdownAccepted, GetParam().accepted);
}

// The expected texts number the methods: DelayedPowerOff 1, OrderlyPowerOff 2, ForcedPowerOff 3,
// ImmediatePowerOff 4. In these cases, acceptance comes only with a method set, a success status
// and calls made; a dry run or a missing method also stops the monitor. A task outcome comes
// first, joined to the shutdown's text by "；"; a timed-out task shows its limit, so 60 seconds
// reads "60秒".
INSTANTIATE_TEST_SUITE_P(
    Cases, ShutdownShownTest,
    ::testing::Values(
        ShutdownCase{"Requested", report(ShutdownMethod::DelayedPowerOff, Status::success()), ShutdownCalls::Made,
                     "已请求关机（方式1）", std::nullopt, true},
        // The machine stays up: monitoring has stopped and the close question still guards it.
        ShutdownCase{"DryRun", report(ShutdownMethod::ForcedPowerOff, Status::success()), ShutdownCalls::DryRun,
                     "演练：已触发关机（方式3），未向系统发出任何请求", MonitorPhase::Stopped, false},
        ShutdownCase{"MethodNotSet", report(std::nullopt, Status::success()), ShutdownCalls::Made,
                     "已触发，但关机方式设置无效，未关机", MonitorPhase::Stopped, false},
        // A failure is no accepted shutdown, even in a dry run.
        ShutdownCase{"Failed", report(ShutdownMethod::OrderlyPowerOff, Status::failure("Access denied")),
                     ShutdownCalls::Made, "关机失败（方式2）：Access denied", std::nullopt, false},
        ShutdownCase{"FailedInADryRun", report(ShutdownMethod::OrderlyPowerOff, Status::failure("no bus")),
                     ShutdownCalls::DryRun, "关机失败（方式2）：no bus", std::nullopt, false},
        ShutdownCase{"TaskEnded",
                     report(ShutdownMethod::ImmediatePowerOff, Status::success(), task(TaskOutcome::Kind::Ended)),
                     ShutdownCalls::Made, "已请求关机（方式4）", std::nullopt, true},
        ShutdownCase{
            "TaskRefused",
            report(ShutdownMethod::DelayedPowerOff, Status::success(),
                   task(TaskOutcome::Kind::Refused, Reason::at(ReasonKind::FileWritableByOthers, "/tmp/x.sh"))),
            ShutdownCalls::Made, "关机前任务被拒绝执行：同组或其他用户可以写入“/tmp/x.sh”；已请求关机（方式1）",
            std::nullopt, true},
        ShutdownCase{"TaskNotStarted",
                     report(ShutdownMethod::DelayedPowerOff, Status::success(),
                            task(TaskOutcome::Kind::NotStarted,
                                 Reason::at(ReasonKind::ProgramMissing, "/opt/backup")
                                     .withSystemError(SystemError{2, "No such file or directory", false}))),
                     ShutdownCalls::Made, "关机前任务未能启动：“/opt/backup”：" NO_SUCH_FILE_WORDS "；已请求关机（方式1）",
                     std::nullopt, true},
        ShutdownCase{"TaskTimedOutAndNoMethod",
                     report(std::nullopt, Status::success(),
                            task(TaskOutcome::Kind::TimedOut, Reason(), std::chrono::seconds(60))),
                     ShutdownCalls::Made, "关机前任务超时（60秒），继续关机；已触发，但关机方式设置无效，未关机",
                     MonitorPhase::Stopped, false}),
    [](const auto& instance) { return std::string(instance.param.what); });

// The fire status names the host, its address, the misses, the rule's words, and the limit, in
// that order.
TEST(TriggerFiredStatusTest, NamesTheRuleAsTheSettingsFileDoes) {
    EXPECT_EQ(triggerFiredStatus({"db", "127.0.0.2", 3, TriggerRule::AnyHost, 3}),
              "已触发关机：db（127.0.0.2）无响应3次，规则 任意主机，限值 3");
    EXPECT_EQ(triggerFiredStatus({"db", "127.0.0.2", 2, TriggerRule::AllHosts, 2}),
              "已触发关机：db（127.0.0.2）无响应2次，规则 所有主机，限值 2");
}

}  // namespace
}  // namespace quorbel::presenter
