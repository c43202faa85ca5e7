#include "monitor/settings_in_force.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "shutdown/root_file_trust.h"
#include "tests/support/recording_event_log.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using testing::RecordingEventLog;

// The rule the monitor applies as root, on the real file system.
Status onlyRootCanChange(const std::filesystem::path& path) {
    return checkOnlyRootCanChange(std::filesystem::absolute(path), SystemEntryReader());
}

// A user other than root, as owner of a file root must not obey.
constexpr uid_t kOtherUser = 65534;

class SettingsInForceTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the files are given to another user";
    }

    std::shared_ptr<SettingsInForce> settingsInForce() {
        return std::make_shared<SettingsInForce>(store_, log_, onlyRootCanChange);
    }

    bool defaultsLogged() const {
        for (const LogEvent& event : log_->events())
            if (event.message.find("does not exist; the default settings apply") != std::string::npos) return true;
        return false;
    }

    testing::TemporaryDirectory directory_;
    std::filesystem::path config_ = directory_ / "config.ini";
    std::shared_ptr<SettingsStore> store_ = std::make_shared<SettingsStore>(config_);
    std::shared_ptr<RecordingEventLog> log_ = std::make_shared<RecordingEventLog>();
};

// A fresh folder run as root: no config.ini yet means the defaults, said in
// the log, never a refusal that leaves the machine unwatched.
TEST_F(SettingsInForceTrustTest, AMissingFileMeansTheDefaultsWithAWarning) {
    auto inForce = settingsInForce();
    const Status started = inForce->start();
    ASSERT_TRUE(started) << started.message();
    EXPECT_EQ(inForce->current().failureLimit, Settings().failureLimit);
    EXPECT_TRUE(inForce->problem().empty()) << inForce->problem();
    EXPECT_TRUE(defaultsLogged());

    // The first save, by root, is obeyed.
    Settings saved;
    saved.failureLimit = 7;
    ASSERT_TRUE(store_->save(saved));
    EXPECT_EQ(inForce->current().failureLimit, 7);
    EXPECT_TRUE(inForce->problem().empty()) << inForce->problem();
}

TEST_F(SettingsInForceTrustTest, AFileAnotherUserOwnsIsStillRefused) {
    Settings saved;
    saved.failureLimit = 7;
    ASSERT_TRUE(store_->save(saved));
    ASSERT_EQ(::chown(config_.c_str(), kOtherUser, kOtherUser), 0);
    auto inForce = settingsInForce();
    const Status started = inForce->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.reason().kind, ReasonKind::NotObeyed);
    ASSERT_EQ(started.reason().causes.size(), 1u);
    EXPECT_EQ(started.reason().causes[0].kind, ReasonKind::FileOwnedByOther);
}

// Missing at the start, then put there by another user: judged before it is read.
TEST_F(SettingsInForceTrustTest, AFileThatTurnsUpIsJudgedBeforeItIsObeyed) {
    auto inForce = settingsInForce();
    ASSERT_TRUE(inForce->start());
    Settings planted;
    planted.failureLimit = 7;
    ASSERT_TRUE(store_->save(planted));
    ASSERT_EQ(::chown(config_.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(inForce->current().failureLimit, Settings().failureLimit);
    EXPECT_EQ(inForce->problemReason().kind, ReasonKind::NotObeyed);
}

}  // namespace
}  // namespace quorbel
