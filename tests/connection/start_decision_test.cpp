// How the desktop program starts beside, or without, a running quorbeld.
#include "connection/start_decision.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace quorbel {
namespace {

using Claim = DataDirectoryClaim::Kind;
using Service = ServiceStateRead::Kind;

struct StartCase {
    const char* what;
    Service service;
    Claim claim;
    StartMode mode;
    long servicePid;
    bool lockAsked;
    const char* message;  // part of the line logged
};

class StartDecisionTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartDecisionTest, NeverASecondMonitorBesideTheService) {
    ServiceStateRead service;
    service.kind = GetParam().service;
    service.state.pid = 41;
    service.message = "quorbeld is not running (no \"/run/quorbel/state.json\")";
    bool lockAsked = false;
    const StartDecision decision = decideStart(service, [&] {
        lockAsked = true;
        DataDirectoryClaim claim;
        claim.kind = GetParam().claim;
        claim.servicePid = 7;
        claim.message = "\"/home/op/.config/quorbel\" is monitored by quorbel (pid 9, since 2025-01-01 08:00:00)";
        return claim;
    });
    EXPECT_EQ(decision.mode, GetParam().mode);
    EXPECT_EQ(decision.servicePid, GetParam().servicePid);
    EXPECT_EQ(lockAsked, GetParam().lockAsked);
    EXPECT_NE(decision.message.find(GetParam().message), std::string::npos) << decision.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartDecisionTest,
    ::testing::Values(
        // The lock is not even tried: a service starting now must not find it taken.
        StartCase{"service running", Service::Running, Claim::Taken, StartMode::ServiceView, 41, false,
                  "Showing the state of quorbeld (pid 41); not monitoring here"},
        StartCase{"no service", Service::NoService, Claim::Taken, StartMode::OwnMonitor, 0, true,
                  "Monitoring here: quorbeld is not running"},
        StartCase{"unreadable state", Service::Unreadable, Claim::Taken, StartMode::OwnMonitor, 0, true,
                  "Monitoring here"},
        // quorbeld on these very files, its state elsewhere (another --state-dir).
        StartCase{"lock held by the service", Service::NoService, Claim::HeldByService, StartMode::ServiceView, 7, true,
                  "Showing the state of quorbeld (pid 7), which monitors these files"},
        StartCase{"lock held by another window", Service::NoService, Claim::HeldByAnother,
                  StartMode::AnotherMonitorRuns, 0, true, "is monitored by quorbel (pid 9"},
        // A folder it cannot write, and no runtime folder: watched all the same.
        StartCase{"lock refused", Service::Unreadable, Claim::Failed, StartMode::OwnMonitorUnlocked, 0, true,
                  "Monitoring here without the lock of these files"}),
    [](const auto& testCase) { return testing::caseName(testCase); });

}  // namespace
}  // namespace quorbel
