#include "daemon/carry_over_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "daemon/power_off_record.h"
#include "tests/support/recording_event_log.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::RecordingEventLog;

const CarryOverOwner kOwner{"3f0c9d4e-boot", "/var/lib/quorbel/db.kdb"};
const std::chrono::steady_clock::time_point kWritten{std::chrono::hours(5)};

CarriedMonitor carried() {
    CarriedMonitor state;
    state.graceStart = kWritten - 100s;
    state.outageOpen = true;
    state.outage = 2;
    CarriedHost host;
    host.name = "路由器";
    host.address = "127.0.0.1";
    host.failureCount = 3;
    host.armed = true;
    host.state = RowState::Missed;
    host.response = ProbeResponse::missed();
    const std::chrono::system_clock::time_point start{std::chrono::seconds(1797110700)};
    host.history = {{start, ProbeResponse::answered(4)}, {start + 15s, ProbeResponse::missed()},
                    {start + 30s, ProbeResponse::missed()}};
    state.hosts.push_back(host);
    return state;
}

TEST(CarryOverFileTest, WhatOneRunWritesTheNextReadsBack) {
    const std::string text = encodeCarryOver(carried(), kOwner, kWritten);
    // The history is kept apart, so that a change of the counts does not rewrite it.
    EXPECT_EQ(text.find("history"), std::string::npos);
    std::string refusal;
    std::optional<CarriedMonitor> read = decodeCarryOver(text, kOwner, kWritten + 20s, refusal);
    ASSERT_TRUE(read) << refusal;
    EXPECT_TRUE(read->hosts.at(0).history.empty());
    ASSERT_TRUE(decodeCarriedHistory(encodeCarriedHistory(carried(), kOwner), kOwner, *read, refusal)) << refusal;
    // An earlier version kept the history with the counts, as an array: a
    // restart into this one (an upgrade) takes it too.
    std::string earlier = text;
    earlier.replace(earlier.find("\"response\":-1,"), 14,
                    "\"history\":[1797110700,4,15,-1,15,-1],\"response\":-1,");
    const std::optional<CarriedMonitor> upgraded = decodeCarryOver(earlier, kOwner, kWritten + 20s, refusal);
    ASSERT_TRUE(upgraded) << refusal;
    EXPECT_EQ(upgraded->hosts.at(0).history, carried().hosts[0].history);
    EXPECT_EQ(read->graceStart, carried().graceStart);
    EXPECT_TRUE(read->outageOpen);
    EXPECT_EQ(read->outage, 2u);
    ASSERT_EQ(read->hosts.size(), 1u);
    const CarriedHost& host = read->hosts[0];
    EXPECT_EQ(host.name, "路由器");
    EXPECT_EQ(host.failureCount, 3);
    EXPECT_TRUE(host.armed);
    EXPECT_EQ(host.state, RowState::Missed);
    EXPECT_EQ(host.response, ProbeResponse::missed());
    EXPECT_EQ(host.history, carried().hosts[0].history);
}

// Only what this boot's run before left for this host list, a short while
// ago, is taken over; anything else starts afresh, and says why.
TEST(CarryOverFileTest, AFileOfAnotherBootOrListTooOldOrDamagedIsNotTaken) {
    const std::string good = encodeCarryOver(carried(), kOwner, kWritten);
    struct Case {
        const char* name;
        std::string text;
        CarryOverOwner owner;
        std::chrono::steady_clock::time_point now;
        const char* refusal;
    };
    std::string negativeCount = good;
    negativeCount.replace(negativeCount.find("\"failureCount\":3"), 16, "\"failureCount\":-3");
    std::string stateOutOfRange = good;
    stateOutOfRange.replace(stateOutOfRange.find("\"state\":1"), 9, "\"state\":7");
    const Case cases[] = {
        {"another boot", good, {"another-boot", kOwner.hostListPath}, kWritten + 1s, "written in another boot"},
        {"another host list", good, {kOwner.bootId, "/tmp/db.kdb"}, kWritten + 1s, "of another host list"},
        {"too old", good, kOwner, kWritten + kCarryOverLongest + 1s, "too old"},
        {"written after now", good, kOwner, kWritten - 1s, "damaged"},
        {"cut short", good.substr(0, good.size() / 2), kOwner, kWritten + 1s, "damaged (not JSON)"},
        {"not an object", "[1,2]", kOwner, kWritten + 1s, "damaged"},
        {"a count below zero", negativeCount, kOwner, kWritten + 1s, "damaged"},
        {"a state the list does not know", stateOutOfRange, kOwner, kWritten + 1s, "damaged"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string refusal;
        EXPECT_FALSE(decodeCarryOver(test.text, test.owner, test.now, refusal));
        EXPECT_TRUE(refusal.starts_with(test.refusal)) << refusal;
    }
}

// A run killed without a word (a crash, the watchdog) wrote its counts up
// to a minute before; its restart comes the watchdog's minute and some
// seconds later, and goes on from them.
TEST(CarryOverFileTest, TheCountsOfARunKilledMinutesAgoAreTakenOver) {
    const std::string text = encodeCarryOver(carried(), kOwner, kWritten);
    for (const auto age : {std::chrono::seconds(330), std::chrono::seconds(kCarryOverCountsRefresh + 60s + 5s)}) {
        SCOPED_TRACE(age.count());
        std::string refusal;
        EXPECT_TRUE(decodeCarryOver(text, kOwner, kWritten + age, refusal)) << refusal;
    }
}

// The history of another boot or list is not taken, nor a damaged one.
TEST(CarryOverFileTest, AHistoryOfAnotherBootOrListOrDamagedIsNotTaken) {
    const std::string good = encodeCarriedHistory(carried(), kOwner);
    struct Case {
        const char* name;
        std::string text;
        CarryOverOwner owner;
        const char* refusal;
    };
    const Case cases[] = {
        {"another boot", good, {"another-boot", kOwner.hostListPath}, "written in another boot"},
        {"another host list", good, {kOwner.bootId, "/tmp/db.kdb"}, "of another host list"},
        {"cut short", good.substr(0, good.size() / 2), kOwner, "damaged (not JSON)"},
        {"pairs cut", std::string(good).replace(good.find("\"history\":\""), 11, "\"history\":\"1 "), kOwner,
         "damaged"},
        {"not numbers", std::string(good).replace(good.find("\"history\":\""), 11, "\"history\":\"x"), kOwner,
         "damaged"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CarriedMonitor state = carried();
        state.hosts[0].history.clear();
        std::string refusal;
        EXPECT_FALSE(decodeCarriedHistory(test.text, test.owner, state, refusal));
        EXPECT_TRUE(refusal.starts_with(test.refusal)) << refusal;
        EXPECT_TRUE(state.hosts[0].history.empty());
    }
}

// Thousands of hosts with the day of history the monitor keeps (all of it
// in one file would be some 75 MB): both files are read back, the history
// no larger than kCarriedOutcomesLargest outcomes, each host with its latest.
TEST(CarryOverFileTest, TheCarryOverOfThousandsOfHostsIsTakenOver) {
    constexpr int kHosts = 2000;
    constexpr int kRounds = 5760;  // a day
    const std::chrono::system_clock::time_point start{std::chrono::seconds(1797110700)};
    CarriedMonitor state;
    state.graceStart = std::chrono::steady_clock::now() - 1h;
    for (int index = 0; index < kHosts; ++index) {
        CarriedHost host;
        host.name = "机房二楼核心交换机-" + std::to_string(index);
        host.address = "fd00:1234:5678::" + std::to_string(index);
        host.failureCount = index % 4;
        host.state = RowState::Answered;
        host.response = ProbeResponse::answered(12);
        host.history.reserve(kRounds);
        for (int round = 0; round < kRounds; ++round)
            host.history.push_back({start + round * 15s, round % 50 == 0 ? ProbeResponse::missed()
                                                                         : ProbeResponse::answered(10 + round % 90)});
        state.hosts.push_back(std::move(host));
    }
    testing::TemporaryDirectory directory;
    testing::writeFileBytes(directory / kCarryOverFileName,
                            encodeCarryOver(state, kOwner, std::chrono::steady_clock::now()));
    const std::string history = encodeCarriedHistory(state, kOwner);
    testing::writeFileBytes(directory / kCarryOverHistoryFileName, history);
    EXPECT_LE(history.size(), kCarryOverFileLimit);

    RecordingEventLog log;
    const std::optional<CarriedMonitor> read = CarryOverFile(directory.path(), kOwner, log).load();
    std::string logged;
    for (const RecordingEventLog::Entry& entry : log.entries()) logged += entry.message + "\n";
    ASSERT_TRUE(read) << logged;
    EXPECT_TRUE(logged.empty()) << logged;
    ASSERT_EQ(read->hosts.size(), static_cast<std::size_t>(kHosts));
    std::size_t outcomes = 0;
    for (int index = 0; index < kHosts; ++index) {
        const CarriedHost& host = read->hosts[index];
        EXPECT_EQ(host.failureCount, index % 4);
        ASSERT_FALSE(host.history.empty());
        EXPECT_EQ(host.history.back(), state.hosts[index].history.back());
        outcomes += host.history.size();
    }
    EXPECT_LE(outcomes, kCarriedOutcomesLargest);
    EXPECT_GE(outcomes, kCarriedOutcomesLargest - kHosts);
}

TEST(CarryOverFileTest, AnIgnoredFileIsLoggedAndAMissingOneIsNot) {
    testing::TemporaryDirectory directory;
    RecordingEventLog log;
    CarryOverFile file(directory.path(), kOwner, log);
    EXPECT_FALSE(file.load());
    EXPECT_TRUE(log.entries().empty());

    testing::writeFileBytes(directory / kCarryOverFileName, "{\"format\": 1");
    EXPECT_FALSE(file.load());
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].priority, LogPriority::Notice);
    EXPECT_NE(log.events()[0].message.find("Not taking over the counts of the run before"), std::string::npos);
    EXPECT_NE(log.events()[0].message.find("is damaged (not JSON); every count starts at zero"), std::string::npos)
        << log.events()[0].message;

    // Good counts with a damaged history: the counts alone are taken.
    testing::writeFileBytes(directory / kCarryOverFileName,
                            encodeCarryOver(carried(), kOwner, std::chrono::steady_clock::now()));
    testing::writeFileBytes(directory / kCarryOverHistoryFileName, "{\"format\": 1");
    const std::optional<CarriedMonitor> counts = file.load();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->hosts.at(0).failureCount, 3);
    EXPECT_TRUE(counts->hosts.at(0).history.empty());
    ASSERT_EQ(log.events().size(), 2u);
    EXPECT_NE(log.events()[1].message.find("Not taking over the history of the run before"), std::string::npos)
        << log.events()[1].message;
}

// The power-off this program asked for is reported once, at the first
// start of the boot after it, and shown for the whole of that boot; one
// the machine outlived is forgotten.
TEST(PowerOffMemoryTest, APowerOffIsReportedOnceInTheNextBootAndForgottenWhenOutlived) {
    testing::TemporaryDirectory directory;
    const std::filesystem::path path = directory / kPowerOffRecordName;
    RecordingEventLog log;
    const FireReport fire{"主机A", "127.0.0.2", 3, TriggerRule::AnyHost, 3, 1};

    PowerOffMemory first(path, std::string("boot-1"), log);
    first.remember(fire, 2);
    EXPECT_FALSE(first.reportAtStart()) << "the boot that asked for it is still running";

    PowerOffMemory next(path, std::string("boot-2"), log);
    const std::optional<std::string> shown = next.reportAtStart();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->starts_with("the previous boot ended with a power-off requested by Quorbel at ")) << *shown;
    EXPECT_NE(shown->find(": host \"主机A\" (127.0.0.2) missed 3 time(s), rule \"any\", limit 3, method 2"),
              std::string::npos)
        << *shown;
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].event, "previous-power-off");
    EXPECT_EQ(log.events()[0].priority, LogPriority::Notice);
    EXPECT_TRUE(log.events()[0].message.starts_with("The previous boot ended with a power-off requested by Quorbel"));

    // A restart within that boot shows it, without saying it again.
    PowerOffMemory restarted(path, std::string("boot-2"), log);
    EXPECT_EQ(restarted.reportAtStart(), shown);
    EXPECT_EQ(log.events().size(), 1u);

    // Asked for in boot 2 and outlived: boot 3 hears nothing of it.
    restarted.remember(fire, 1);
    restarted.forget();
    PowerOffMemory later(path, std::string("boot-3"), log);
    EXPECT_FALSE(later.reportAtStart());
}

}  // namespace
}  // namespace quorbel
