// The state directory as quorbeld claims it and the state file as it
// publishes it there: nobody else's directory, nobody else's file, and no
// link followed.
#include "daemon/state_publisher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "hostdata/data_directory_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/other_user.h"
#include "tests/support/recording_event_log.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using testing::readFileBytes;
using testing::RecordingEventLog;
using testing::TemporaryDirectory;
using testing::writeFileBytes;
using Level = RecordingEventLog::Level;

mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

PublishedState stateOfThisProcess() {
    PublishedState state;
    state.pid = ::getpid();
    state.note = Reason::englishOnly("published");
    return state;
}

class StatePublisherTest : public ::testing::Test {
protected:
    TemporaryDirectory directory_;
    std::filesystem::path run_ = directory_ / "run";
    RecordingEventLog log_;
};

TEST_F(StatePublisherTest, TheDirectoryIsMadeReadableByAllAndWritableByItsOwnerWhateverTheUmask) {
    const mode_t previous = ::umask(0);
    StatePublisher publisher(run_ / "quorbel", log_);
    const Status claimed = publisher.claim();
    ::umask(previous);
    ASSERT_TRUE(claimed.ok()) << claimed.message();
    EXPECT_EQ(modeOf(run_) & 07777, 0755u);
    EXPECT_EQ(modeOf(run_ / "quorbel") & 07777, 0755u);
    publisher.publish(stateOfThisProcess());
    EXPECT_EQ(modeOf(publisher.path()) & 07777, 0644u);
    publisher.withdraw();
    EXPECT_FALSE(std::filesystem::exists(publisher.path()));
}

struct UnsafeDirectory {
    const char* name;
    mode_t mode;
    unsigned owner;  // 0: the test's own user
    const char* reason;
};

class UnsafeStateDirectoryTest : public ::testing::TestWithParam<UnsafeDirectory> {};

// Whoever can write it can put a state of their own before quorbelctl and
// the desktop program, or a link where the state goes.
TEST_P(UnsafeStateDirectoryTest, IsRefusedAndNothingIsPublished) {
    if (GetParam().owner != 0 && ::geteuid() != 0) GTEST_SKIP() << "needs root, to give a directory to another user";
    TemporaryDirectory directory;
    const std::filesystem::path run = directory / "run";
    std::filesystem::create_directory(run);
    ASSERT_EQ(::chmod(run.c_str(), GetParam().mode), 0);
    if (GetParam().owner != 0) {
        ASSERT_EQ(::chown(run.c_str(), GetParam().owner, GetParam().owner), 0);
    }
    RecordingEventLog log;
    StatePublisher publisher(run, log);
    const Status refused = publisher.claim();
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find(GetParam().reason), std::string::npos) << refused.message();
    publisher.publish(stateOfThisProcess());
    EXPECT_FALSE(std::filesystem::exists(publisher.path()));
}

INSTANTIATE_TEST_SUITE_P(Modes, UnsafeStateDirectoryTest,
                         ::testing::Values(UnsafeDirectory{"WritableByAll", 0777, 0, "(mode 0777)"},
                                           UnsafeDirectory{"WritableByItsGroup", 0775, 0, "(mode 0775)"},
                                           UnsafeDirectory{"Sticky", 01777, 0, "(mode 1777)"},
                                           UnsafeDirectory{"AnotherUsers", 0755, 65534, "belongs to user 65534"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Run as root, a link planted at the state file made each publish replace
// a root-only file elsewhere.
TEST_F(StatePublisherTest, ALinkAtTheStateFileOrItsTemporaryFileIsReplacedNeverFollowed) {
    StatePublisher publisher(run_, log_);
    ASSERT_TRUE(publisher.claim().ok());
    const std::filesystem::path victim = directory_ / "shadow";
    writeFileBytes(victim, "root only\n");
    ::chmod(victim.c_str(), 0600);
    std::filesystem::create_symlink(victim, publisher.path());
    // The temporary names the next publishes would pick.
    for (int number = 0; number < 10; ++number)
        std::filesystem::create_symlink(
            victim, run_ / (".state.json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(number)));

    publisher.publish(stateOfThisProcess());
    EXPECT_EQ(readFileBytes(victim), "root only\n");
    EXPECT_EQ(modeOf(victim) & 07777, 0600u);
    ASSERT_TRUE(S_ISREG(modeOf(publisher.path())));
    std::string error;
    EXPECT_EQ(decodePublishedState(readFileBytes(publisher.path()), error), stateOfThisProcess()) << error;
    EXPECT_FALSE(log_.contains(Level::Error, "cannot publish")) << "the links made a publish fail";
}

// The state directory's lock as an older version left it, readable by all:
// a second, unprivileged user who opened it and holds it must not keep the
// next quorbeld from starting. It is replaced by one only root can open.
TEST_F(StatePublisherTest, AnOlderStateLockHeldByAnotherUserIsReplaced) {
    if (!testing::canActAsOtherUser()) GTEST_SKIP() << "acting as a second user needs root";
    testing::openToEveryone(directory_.path());
    std::filesystem::create_directory(run_);
    const std::filesystem::path lockFile = run_ / kStateLockFileName;
    writeFileBytes(lockFile,
                   "quorbeld (pid " + std::to_string(testing::finishedProcess()) + ", since 2026-01-01 00:00:00)\n");
    ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
    testing::OtherUserProcess blocker([&] {
        const int descriptor = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        return descriptor >= 0 && ::flock(descriptor, LOCK_SH | LOCK_NB) == 0;
    });
    ASSERT_TRUE(blocker.ready()) << "the other user could not hold the older lock file";

    StatePublisher publisher(run_, log_);
    const Status claimed = publisher.claim();
    ASSERT_TRUE(claimed.ok()) << claimed.message();
    EXPECT_EQ(modeOf(lockFile) & 07777, 0600u);
    StatePublisher second(run_, log_);
    EXPECT_FALSE(second.claim().ok()) << "the lock taken keeps a second publisher off";
}

// Two quorbelds on one state directory overwrote each other's file, and the
// first to stop removed the other's.
TEST_F(StatePublisherTest, ASecondPublisherIsRefusedAndLeavesTheFirstsStateAlone) {
    auto first = std::make_unique<StatePublisher>(run_, log_);
    ASSERT_TRUE(first->claim().ok());
    first->publish(stateOfThisProcess());
    const std::string published = readFileBytes(first->path());

    StatePublisher second(run_, log_);
    const Status refused = second.claim();
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("Another quorbeld publishes its state in \"" + run_.string() +
                                     "\": quorbeld (pid " + std::to_string(::getpid())),
              std::string::npos)
        << refused.message();
    PublishedState other = stateOfThisProcess();
    other.note = Reason::englishOnly("second");
    second.publish(other);
    second.withdraw();
    EXPECT_EQ(readFileBytes(first->path()), published);

    first->withdraw();
    first.reset();
    EXPECT_TRUE(second.claim().ok()) << "the directory is free once the first has stopped";
}

// A state file found at the start: a quorbeld that is gone left it (it is
// removed), or one of an older kind still publishes there without the
// directory's lock (it is refused).
TEST_F(StatePublisherTest, AStateLeftByAQuorbeldThatIsGoneIsRemovedAndALiveOnesIsRefused) {
    std::filesystem::create_directory(run_);
    PublishedState left;
    left.pid = 4194000;
    left.hostListPath = (directory_ / "db.kdb").string();
    writeFileBytes(run_ / kStateFileName, encodePublishedState(left));
    {
        StatePublisher publisher(run_, log_);
        ASSERT_TRUE(publisher.claim().ok());
        EXPECT_FALSE(std::filesystem::exists(publisher.path()));
        EXPECT_TRUE(log_.contains(Level::Info, "left by a quorbeld that no longer runs")) << "the removal is logged";
    }

    // This process stands in for the live quorbeld: it holds the lock of
    // the files its state names.
    DataDirectoryLock lock;
    ASSERT_TRUE(lock.acquire(directory_.path(), "quorbeld").ok());
    writeFileBytes(directory_ / kDataDirectoryLockFileName, "quorbeld (pid 4194000, since 2026-12-12 19:34:05)\n");
    writeFileBytes(run_ / kStateFileName, encodePublishedState(left));
    StatePublisher publisher(run_, log_);
    const Status refused = publisher.claim();
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("Another quorbeld (pid 4194000) publishes its state in"), std::string::npos)
        << refused.message();
    EXPECT_EQ(readFileBytes(run_ / kStateFileName), encodePublishedState(left));
}

}  // namespace
}  // namespace quorbel
