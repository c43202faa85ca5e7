#include "monitor/settings_in_force.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>

#include "shutdown/root_file_trust.h"
#endif

#include "tests/support/recording_event_log.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using namespace std::string_literals;
using testing::RecordingEventLog;

// Never powers off: every host must miss a thousand times, and then by method 2.
constexpr std::string_view kCarefulFile =
    "[config]\nshutdownBy=all\ncount=1000\nshutdownType=2\ncountMode=consecutive\nstartGrace=0\n";

class SettingsInForceTest : public ::testing::Test {
protected:
    // A new file in the path's place, as an editor or a tool saves one:
    // its stamp differs even within one tick of the clock.
    void replaceFile(std::string_view bytes) {
        const std::filesystem::path next = directory_ / "config.ini.next";
        testing::writeFileBytes(next, std::string(bytes));
        std::filesystem::rename(next, path_);
    }
    std::unique_ptr<SettingsInForce> started(std::string_view bytes) {
        replaceFile(bytes);
        auto inForce = std::make_unique<SettingsInForce>(std::make_shared<SettingsStore>(path_), log_);
        EXPECT_TRUE(inForce->start().ok());
        return inForce;
    }
    int refusals() const {
        int count = 0;
        for (const LogEvent& event : log_->events()) count += event.event == "settings-refused";
        return count;
    }
    std::vector<std::string> warnings() const {
        std::vector<std::string> found;
        for (const LogEvent& event : log_->events())
            if (event.priority == LogPriority::Warning) found.push_back(event.message);
        return found;
    }

    testing::TemporaryDirectory directory_;
    std::filesystem::path path_ = directory_ / "config.ini";
    std::shared_ptr<RecordingEventLog> log_ = std::make_shared<RecordingEventLog>();
};

// While monitoring runs, a key the file set keeps its value when the file no
// longer sets it; a key given a new value is obeyed. The defaults (any
// host, limit 1, method 1) never come in through a file that lost keys.
TEST_F(SettingsInForceTest, AKeyTheFileNoLongerSetsKeepsItsValueAndANewValueIsObeyed) {
    struct Case {
        std::string name;
        std::string file;
        TriggerRule rule;
        int limit;
        ShutdownMethod method;
        CountMode countMode;
        ReasonKind problem;  // Other: none
        std::vector<std::string> keysNamed;
    };
    const std::vector<Case> cases{
        {"only startGrace left", "[config]\nstartGrace=0\n", TriggerRule::AllHosts, 1000,
         ShutdownMethod::OrderlyPowerOff, CountMode::Consecutive, ReasonKind::SettingsKeysLost,
         {"shutdownBy", "count", "shutdownType", "countMode"}},
        {"every key a new value",
         "[config]\nshutdownBy=any\ncount=5\nshutdownType=3\ncountMode=cumulative\nstartGrace=0\n",
         TriggerRule::AnyHost, 5, ShutdownMethod::ForcedPowerOff, CountMode::Cumulative, ReasonKind::Other, {}},
        {"one changed, the others lost", "[config]\ncount=7\n", TriggerRule::AllHosts, 7,
         ShutdownMethod::OrderlyPowerOff, CountMode::Consecutive, ReasonKind::SettingsKeysLost,
         {"shutdownBy", "shutdownType", "countMode", "startGrace"}},
        {"new keys, none lost", std::string(kCarefulFile) + "run=off\n", TriggerRule::AllHosts, 1000,
         ShutdownMethod::OrderlyPowerOff, CountMode::Consecutive, ReasonKind::Other, {}},
        {"empty", "", TriggerRule::AllHosts, 1000, ShutdownMethod::OrderlyPowerOff, CountMode::Consecutive,
         ReasonKind::SettingsEmptied, {}},
        {"the section alone", "[config]\n", TriggerRule::AllHosts, 1000, ShutdownMethod::OrderlyPowerOff,
         CountMode::Consecutive, ReasonKind::SettingsEmptied, {}},
        {"garbage", "\x7f" "ELF\x02\x01\x01\0\0\xff\xfe garbage\n"s, TriggerRule::AllHosts, 1000,
         ShutdownMethod::OrderlyPowerOff, CountMode::Consecutive, ReasonKind::SettingsEmptied, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        log_->clear();
        auto inForce = started(kCarefulFile);
        replaceFile(test.file);
        // Two decisions: the problem is said once.
        inForce->current();
        const Settings settings = inForce->current();
        EXPECT_EQ(settings.triggerRule, test.rule);
        EXPECT_EQ(settings.failureLimit, test.limit);
        EXPECT_EQ(settings.shutdownMethod, test.method);
        EXPECT_EQ(settings.countMode, test.countMode);
        EXPECT_EQ(settings.startGrace.count(), 0);
        EXPECT_EQ(inForce->problemReason().kind, test.problem);
        EXPECT_EQ(refusals(), test.problem == ReasonKind::Other ? 0 : 1);
        for (const std::string& key : test.keysNamed)
            EXPECT_NE(inForce->problemReason().text.find(key), std::string::npos) << key;
        // A reload takes the file as it is, and still keeps what it lost.
        EXPECT_EQ(inForce->reload().failureLimit, test.limit);
        EXPECT_EQ(inForce->problemReason().kind, test.problem);

        // Mended (every key set so far set again): the file is obeyed again.
        replaceFile(std::string(kCarefulFile) + "run=off\n");
        EXPECT_EQ(inForce->current().failureLimit, 1000);
        EXPECT_TRUE(inForce->obeyed());
    }
}

// The start takes the file as it is: a key it does not set means its
// default, with a warning naming the keys that decide a shutdown.
TEST_F(SettingsInForceTest, AtTheStartAFileWithoutTheDecisiveKeysTakesTheDefaultsWithAWarning) {
    struct Case {
        std::string name;
        std::string file;
        std::vector<std::string> keysNamed;  // none: no warning
    };
    const std::vector<Case> cases{
        {"empty", "", {"shutdownBy", "count", "shutdownType"}},
        {"the section alone", "[config]\n", {"shutdownBy", "count", "shutdownType"}},
        {"startGrace alone", "[config]\nstartGrace=0\n", {"shutdownBy", "count", "shutdownType"}},
        {"garbage", "\0\x01\x02\xff garbage"s, {"shutdownBy", "count", "shutdownType"}},
        {"without count", "[config]\nshutdownBy=all\nshutdownType=2\n", {"count"}},
        {"every decisive key", "[config]\nshutdownBy=any\ncount=1\nshutdownType=1\n", {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        log_->clear();
        auto inForce = started(test.file);
        EXPECT_TRUE(inForce->obeyed());
        const std::vector<std::string> warned = warnings();
        if (test.keysNamed.empty()) {
            EXPECT_TRUE(warned.empty());
            continue;
        }
        ASSERT_EQ(warned.size(), 1u);
        for (const std::string& key : test.keysNamed) EXPECT_NE(warned[0].find(key + "="), std::string::npos) << key;
        if (test.keysNamed.size() == 1) {
            EXPECT_EQ(warned[0].find("shutdownBy"), std::string::npos);
        }
        EXPECT_EQ(refusals(), 0);
    }
    // The defaults, as a fresh installation has them.
    auto inForce = started("[config]\nstartGrace=0\n");
    const Settings settings = inForce->current();
    EXPECT_EQ(settings.triggerRule, TriggerRule::AnyHost);
    EXPECT_EQ(settings.failureLimit, 1);
    EXPECT_EQ(settings.shutdownMethod, ShutdownMethod::DelayedPowerOff);
}

// A file of a gigabyte, planted or cut wrong, is refused by its size
// without being read; the settings in force stay.
TEST_F(SettingsInForceTest, AFileTooLargeIsRefusedByItsSizeAndTheSettingsStay) {
    auto inForce = started(kCarefulFile);
    {
        const std::filesystem::path next = directory_ / "config.ini.next";
        testing::writeFileBytes(next, "[config]\ncount=1\n");
        std::filesystem::resize_file(next, std::uintmax_t{1} << 30);
        std::filesystem::rename(next, path_);
    }
    EXPECT_EQ(inForce->current().failureLimit, 1000);
    const Reason problem = inForce->problemReason();
    EXPECT_EQ(problem.kind, ReasonKind::CannotRead);
    ASSERT_EQ(problem.causes.size(), 1u);
    EXPECT_EQ(problem.causes[0].kind, ReasonKind::FileTooLarge);
    EXPECT_EQ(problem.causes[0].number, 1LL << 30);
    EXPECT_EQ(refusals(), 1);
}

#ifdef __linux__
// The opens of one file, as inotify sees them.
class OpenCounter {
public:
    explicit OpenCounter(const std::filesystem::path& path)
        : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (descriptor_ >= 0) ::inotify_add_watch(descriptor_, path.c_str(), IN_OPEN);
    }
    ~OpenCounter() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;
    bool ready() const { return descriptor_ >= 0; }
    int opens() const {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(descriptor_, buffer, sizeof buffer);
            if (length <= 0) return count;
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                count += (event->mask & IN_OPEN) != 0;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int descriptor_;
};

// While a problem stands, a decision does not read the file again: only a
// new stamp does. Every decision reading a refused file would cost each one
// what the refusal saved.
TEST_F(SettingsInForceTest, WhileAProblemStandsTheFileIsReadAgainOnlyWhenItsStampChanges) {
    for (const std::string& spoiled : {std::string("[config]\nstartGrace=0\n"), std::string()}) {
        SCOPED_TRACE(spoiled);
        auto inForce = started(kCarefulFile);
        replaceFile(spoiled);
        inForce->current();
        ASSERT_FALSE(inForce->obeyed());
        OpenCounter counter(path_);
        ASSERT_TRUE(counter.ready());
        for (int decision = 0; decision < 20; ++decision) inForce->current();
        EXPECT_EQ(counter.opens(), 0);
        EXPECT_EQ(inForce->current().failureLimit, 1000);
    }
}
#endif

#ifdef __linux__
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
    EXPECT_TRUE(inForce->obeyed()) << inForce->problemReason().english();
    EXPECT_TRUE(defaultsLogged());

    // The first save, by root, is obeyed.
    Settings saved;
    saved.failureLimit = 7;
    ASSERT_TRUE(store_->save(saved));
    EXPECT_EQ(inForce->current().failureLimit, 7);
    EXPECT_TRUE(inForce->obeyed()) << inForce->problemReason().english();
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
#endif

}  // namespace
}  // namespace quorbel
