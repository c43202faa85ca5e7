// How the desktop program starts beside, or without, a running quorbeld.
#include "connection/start_decision.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "service_client/service_process.h"
#include "tests/support/other_user.h"
#include "tests/support/temporary_directory.h"
#endif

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
    const char* line;  // part of the line logged
};

class StartDecisionTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartDecisionTest, NeverASecondMonitorBesideTheService) {
    ServiceStateRead service;
    service.kind = GetParam().service;
    service.state.pid = 41;
    service.reason = Reason::at(ReasonKind::NoStateFile, "/run/quorbel/state.json");
    Reason monitoredBy = Reason::at(ReasonKind::MonitoredBy, "/home/op/.config/quorbel");
    monitoredBy.text = "quorbel";
    monitoredBy.number = 9;
    monitoredBy.other = "2025-01-01 08:00:00";
    bool lockAsked = false;
    const StartDecision decision = decideStart(service, [&] {
        lockAsked = true;
        DataDirectoryClaim claim;
        claim.kind = GetParam().claim;
        claim.servicePid = 7;
        if (claim.kind != Claim::Taken) claim.reason = monitoredBy;
        return claim;
    });
    EXPECT_EQ(decision.mode, GetParam().mode);
    EXPECT_EQ(decision.servicePid, GetParam().servicePid);
    EXPECT_EQ(lockAsked, GetParam().lockAsked);
    // The operator is told the claim's own reason when the files are not monitored here as they should be.
    if (decision.mode == StartMode::AnotherMonitorRuns || decision.mode == StartMode::OwnMonitorUnlocked) {
        EXPECT_EQ(decision.reason, monitoredBy) << decision.reason.english();
    }
    const std::string line = startLine(decision);
    EXPECT_NE(line.find(GetParam().line), std::string::npos) << line;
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

#if !defined(_WIN32)
// quorbeld's files in a folder of root's, its lock file root's alone, and
// a desktop program started by another user on the same files: it never
// becomes a second monitor, whoever holds the lock, or whether anyone does.
class OtherUsersLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::canActAsOtherUser()) GTEST_SKIP() << "acting as a second user needs root";
        testing::openToEveryone(directory_.path());
        testing::openToEveryone(runtime_.path(), true);
        DataDirectoryLock made;
        ASSERT_TRUE(made.acquire(directory_.path(), "quorbeld").ok());
    }

    // What the other user's program decides, with quorbeld's state out of
    // sight (published elsewhere, or not yet).
    std::string decisionOfOtherUser(StartMode expected, long expectedPid) {
        const std::optional<std::string> failures = testing::asOtherUser([&] {
            ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
            DataDirectoryLock lock;
            ServiceStateRead service;
            service.kind = ServiceStateRead::Kind::NoService;
            const StartDecision decision =
                decideStart(service, [&] { return claimDataDirectory(lock, directory_.path()); });
            std::string wrong;
            if (lock.held()) wrong += "a lock was taken at " + lock.lockFile().string() + "; ";
            if (decision.mode != expected) wrong += "decided " + std::to_string(static_cast<int>(decision.mode)) + ": " + startLine(decision) + "; ";
            if (decision.servicePid != expectedPid) wrong += "service pid " + std::to_string(decision.servicePid) + "; ";
            const std::optional<long> holding = quorbeldHoldingFiles(directory_.path());
            if (holding.value_or(0) != expectedPid) wrong += "quorbeld holding the files: " + std::to_string(holding.value_or(0));
            return wrong;
        });
        return failures ? *failures : "the child did not run as the other user";
    }

    testing::TemporaryDirectory directory_;
    testing::TemporaryDirectory runtime_;
};

TEST_F(OtherUsersLockTest, HeldByAProgramOfTheOwnerIsAnotherMonitor) {
    DataDirectoryLock held;
    ASSERT_TRUE(held.acquire(directory_.path(), "quorbel").ok());
    EXPECT_EQ(decisionOfOtherUser(StartMode::AnotherMonitorRuns, 0), "");
}

TEST_F(OtherUsersLockTest, HeldByQuorbeldIsItsView) {
    // A program named quorbeld that holds the lock: flock(1) under that name.
    const std::filesystem::path quorbeld = directory_ / "quorbeld";
    std::filesystem::copy_file("/usr/bin/flock", quorbeld);
    const std::string lockFile = (directory_ / kDataDirectoryLockFileName).string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Its own group, ended with the sleep it starts, which keeps its
        // output open.
        ::setpgid(0, 0);
        ::execl(quorbeld.c_str(), "quorbeld", "-x", lockFile.c_str(), "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int wait = 0; wait < 500 && !quorbeldHoldingFiles(directory_.path()); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string failures = decisionOfOtherUser(StartMode::ServiceView, child);
    ::kill(-child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(failures, "");
}

// Nobody holds it now, but the owner's program may start at any moment.
TEST_F(OtherUsersLockTest, HeldByNobodyIsStillNoMonitorHere) {
    EXPECT_EQ(decisionOfOtherUser(StartMode::AnotherMonitorRuns, 0), "");
}

// The same for an older lock file, one the other user could open.
TEST_F(OtherUsersLockTest, AnOlderLockFileOfTheOwnerIsNoMonitorHereEither) {
    ASSERT_EQ(::chmod((directory_ / kDataDirectoryLockFileName).c_str(), 0644), 0);
    EXPECT_EQ(decisionOfOtherUser(StartMode::AnotherMonitorRuns, 0), "");
}
#endif

}  // namespace
}  // namespace quorbel
