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
    std::string refusal;
    const std::optional<CarriedMonitor> read = decodeCarryOver(text, kOwner, kWritten + 20s, refusal);
    ASSERT_TRUE(read) << refusal;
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

TEST(CarryOverFileTest, AnIgnoredFileIsLoggedAndAMissingOneIsNot) {
    testing::TemporaryDirectory directory;
    RecordingEventLog log;
    CarryOverFile file(directory / kCarryOverFileName, kOwner, log);
    EXPECT_FALSE(file.load());
    EXPECT_TRUE(log.entries().empty());

    testing::writeFileBytes(directory / kCarryOverFileName, "{\"format\": 1");
    EXPECT_FALSE(file.load());
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].priority, LogPriority::Notice);
    EXPECT_NE(log.events()[0].message.find("Not taking over the counts of the run before"), std::string::npos);
    EXPECT_NE(log.events()[0].message.find("is damaged (not JSON); every count starts at zero"), std::string::npos)
        << log.events()[0].message;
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
