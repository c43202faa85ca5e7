// What the desktop program and quorbelctl share beside a running quorbeld:
// telling the service from a process that took its pid, the files its state
// names, the removal of the one row an operator picked, and whom an edit
// reaches.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fake_quorbeld.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/host_list_file.h"
#include "service_client/host_list_edit.h"
#include "service_client/service_process.h"
#include "service_client/service_state_read.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/reason_chain.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using testing::TemporaryDirectory;

// The lock of the service's files as a case leaves it.
enum class Lock {
    None,           // no lock file: never started, or cleaned up
    LeftBehind,     // a lock file naming the service, held by nobody: it was killed
    HeldByService,  // held, its holder line naming the state's pid
    HeldByAnotherQuorbeld,
    HeldByTheDesktop,
    NotAFile,  // cannot be looked at
};

struct LivenessCase {
    const char* what;
    Lock lock;
    ServiceStateRead::Kind kind;
    std::vector<ReasonKind> why;  // for NoService and Unreadable, outermost first
};

class ServiceStateReadTest : public ::testing::TestWithParam<LivenessCase> {};

// The state names a live process called quorbeld throughout: only the lock
// tells the service from a pid reused after it was killed.
TEST_P(ServiceStateReadTest, AStateCountsOnlyWhileItsWriterHoldsTheLockOfItsFiles) {
    testing::FakeQuorbeld service;
    ASSERT_GT(service.pid(), 0);
    TemporaryDirectory directory;
    const std::filesystem::path lockFile = directory / kDataDirectoryLockFileName;
    const std::string serviceLine = "quorbeld (pid " + std::to_string(service.pid()) + ", since 2025-01-01 08:00:00)\n";
    DataDirectoryLock lock;
    auto holdNaming = [&](const std::string& line) {
        ASSERT_TRUE(lock.acquire(directory.path(), "quorbel").ok());
        testing::writeFileBytes(lockFile, line);
    };
    switch (GetParam().lock) {
        case Lock::None: break;
        case Lock::LeftBehind: testing::writeFileBytes(lockFile, serviceLine); break;
        case Lock::HeldByService: ASSERT_NO_FATAL_FAILURE(holdNaming(serviceLine)); break;
        case Lock::HeldByAnotherQuorbeld:
            ASSERT_NO_FATAL_FAILURE(
                holdNaming("quorbeld (pid " + std::to_string(service.pid() + 1) + ", since ...)\n"));
            break;
        case Lock::HeldByTheDesktop: ASSERT_NO_FATAL_FAILURE(holdNaming("quorbel (pid 9, since ...)\n")); break;
        case Lock::NotAFile: std::filesystem::create_directory(lockFile); break;
    }
    PublishedState state;
    state.pid = service.pid();
    state.hostListPath = (directory / "db.kdb").string();
    testing::writeFileBytes(directory / kStateFileName, encodePublishedState(state));

    const ServiceStateRead read = readServiceState(directory.path());
    EXPECT_EQ(read.kind, GetParam().kind) << read.reason.english();
    if (!GetParam().why.empty()) {
        EXPECT_EQ(testing::kindChain(read.reason), GetParam().why) << read.reason.english();
    }
    // The holder's line comes apart as in a refusal to monitor, so each face can word it.
    if (GetParam().lock == Lock::HeldByTheDesktop) {
        ASSERT_EQ(read.reason.causes.size(), 1u);
        EXPECT_EQ(read.reason.causes[0].text, "quorbel");
        EXPECT_EQ(read.reason.causes[0].number, 9);
        EXPECT_EQ(read.reason.causes[0].other, "...");
    }
    EXPECT_EQ(serviceLiveness(state).kind == ServiceLiveness::Kind::Live,
              GetParam().kind == ServiceStateRead::Kind::Running);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, ServiceStateReadTest,
    ::testing::Values(
        LivenessCase{"held by the service", Lock::HeldByService, ServiceStateRead::Kind::Running, {}},
        LivenessCase{"no lock", Lock::None, ServiceStateRead::Kind::NoService,
                     {ReasonKind::ServiceGone, ReasonKind::LockFree}},
        LivenessCase{"left behind", Lock::LeftBehind, ServiceStateRead::Kind::NoService,
                     {ReasonKind::ServiceGone, ReasonKind::LockFree}},
        LivenessCase{"held by another quorbeld", Lock::HeldByAnotherQuorbeld, ServiceStateRead::Kind::NoService,
                     {ReasonKind::ServiceGone, ReasonKind::LockHeldByOther}},
        LivenessCase{"held by the desktop program", Lock::HeldByTheDesktop, ServiceStateRead::Kind::NoService,
                     {ReasonKind::ServiceGone, ReasonKind::LockHeldByOther}},
        LivenessCase{"not a file", Lock::NotAFile, ServiceStateRead::Kind::Unreadable,
                     {ReasonKind::CannotTellServiceRuns, ReasonKind::CannotTellLocked, ReasonKind::LockNotAFile}}),
    [](const auto& testCase) { return testing::caseName(testCase); });

// A process the kernel names quorbeld that holds the lock of the files of
// `directory`, as the service does, until it is ended.
class LockingQuorbeld {
public:
    explicit LockingQuorbeld(const std::filesystem::path& directory) {
        int ready[2] = {-1, -1};
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            ::prctl(PR_SET_NAME, "quorbeld", 0, 0, 0);
            DataDirectoryLock lock;
            const char answer = lock.acquire(directory, "quorbeld").ok() ? 'y' : 'n';
            [[maybe_unused]] ssize_t ignored = ::write(ready[1], &answer, 1);
            char nothing = 0;
            ignored = ::read(release_[0], &nothing, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char answer = 0;
        locked_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~LockingQuorbeld() { end(); }

    bool locked() const { return locked_; }
    long pid() const { return pid_; }
    void end() {
        if (release_[1] >= 0) ::close(release_[1]);
        release_[1] = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool locked_ = false;
};

// quorbelctl and the desktop program run by a user other than the
// service's: only the service's user may open its lock file (whoever opens
// it can hold it), so they tell by what the system shows of the lock.
class OtherUserLivenessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::canActAsOtherUser()) GTEST_SKIP() << "acting as a second user needs root";
        testing::openToEveryone(directory_.path());
    }

    // The kind the other user reads of a state that names `pid`, with the
    // message when it is not `expected`.
    std::string readAsOtherUser(long pid, ServiceStateRead::Kind expected) {
        PublishedState state;
        state.pid = pid;
        state.hostListPath = (directory_ / "db.kdb").string();
        testing::writeFileBytes(directory_ / kStateFileName, encodePublishedState(state));
        const std::optional<std::string> failures = testing::asOtherUser([&] {
            const ServiceStateRead read = readServiceState(directory_.path());
            if (read.kind == expected) return std::string();
            return "read as " + std::to_string(static_cast<int>(read.kind)) + ": " + read.reason.english();
        });
        if (!failures) return "the child did not run as the other user";
        return *failures;
    }

    TemporaryDirectory directory_;
};

TEST_F(OtherUserLivenessTest, TheServiceRunsWhileItHoldsItsLockAndNotAfter) {
    LockingQuorbeld service(directory_.path());
    ASSERT_TRUE(service.locked());
    const long pid = service.pid();
    EXPECT_EQ(readAsOtherUser(pid, ServiceStateRead::Kind::Running), "");
    service.end();
    EXPECT_EQ(readAsOtherUser(pid, ServiceStateRead::Kind::NoService), "") << "a dead service is not running";
}

TEST_F(OtherUserLivenessTest, AQuorbeldThatDoesNotHoldTheLockIsNotTheService) {
    LockingQuorbeld service(directory_.path());
    ASSERT_TRUE(service.locked());
    testing::FakeQuorbeld other;
    ASSERT_GT(other.pid(), 0);
    EXPECT_EQ(readAsOtherUser(other.pid(), ServiceStateRead::Kind::NoService), "");
}

// Nobody holds the lock, yet a quorbeld runs at the state's pid: the table
// of locks may not show every lock (another pid namespace), so the other
// user cannot tell, and says so rather than "running".
TEST_F(OtherUserLivenessTest, ALockItCannotSeeIsSaidSo) {
    {
        DataDirectoryLock made;
        ASSERT_TRUE(made.acquire(directory_.path(), "quorbeld").ok());
    }
    testing::FakeQuorbeld service;
    ASSERT_GT(service.pid(), 0);
    EXPECT_EQ(readAsOtherUser(service.pid(), ServiceStateRead::Kind::Unreadable), "");
}

// A state directory in a folder everyone may write, where a second user
// planted "state.json" as a link to a file only root may read: root's
// quorbelctl neither reads it nor says a word of what it holds.
TEST(PlantedStateTest, ALinkAtTheStateFileIsNotReadAndItsTargetNotQuoted) {
    if (!testing::canActAsOtherUser()) GTEST_SKIP() << "acting as a second user needs root";
    TemporaryDirectory directory;
    const std::filesystem::path shared = testing::folderEveryoneWrites(directory.path());
    const std::filesystem::path secret = directory / "shadow";
    testing::writeFileBytes(secret, "\"root:$6$secret:19000:0:99999:7:::\n");
    ::chmod(secret.c_str(), 0600);
    const std::optional<std::string> planted = testing::asOtherUser([&] {
        std::error_code error;
        std::filesystem::create_symlink(secret, shared / kStateFileName, error);
        return error ? error.message() : std::string();
    });
    ASSERT_EQ(planted, std::optional<std::string>("")) << "the other user could not plant the link";

    const ServiceStateRead read = readServiceState(shared);
    EXPECT_EQ(read.kind, ServiceStateRead::Kind::Unreadable);
    EXPECT_EQ(read.reason.kind, ReasonKind::NotAServiceState) << read.reason.english();
    // Nothing of what the link names is shown.
    EXPECT_EQ(read.reason.english().find("secret"), std::string::npos) << read.reason.english();
}

// /proc/locks as the kernel writes it: holders, and those queued behind them.
TEST(ExclusiveFlockHoldersTest, NamesOnlyTheHoldersOfAnExclusiveFlockOnTheFile) {
    const std::string table =
        "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF\n"
        "1: -> FLOCK  ADVISORY  WRITE 4343 fd:01:1234 0 EOF\n"
        "2: FLOCK  ADVISORY  READ 4444 fd:01:1234 0 EOF\n"
        "3: OFDLCK ADVISORY  READ -1 fd:01:1234 0 0\n"
        "4: POSIX  ADVISORY  WRITE 4545 fd:01:1234 0 EOF\n"
        "5: FLOCK  ADVISORY  WRITE 4646 00:2f:12345 0 EOF\n"
        "6: FLOCK  ADVISORY  WRITE 4747 fd:01:99999999999999999999999 0 EOF\n"
        "garbage\n";
    EXPECT_EQ(exclusiveFlockHolders(table, 1234), std::vector<long>{4242});
    EXPECT_EQ(exclusiveFlockHolders(table, 12345), std::vector<long>{4646});
    EXPECT_TRUE(exclusiveFlockHolders(table, 99).empty());
}

TEST(ServiceFilesTest, AStateNamesTheServicesFilesAndAnOlderOneMeansTheDefaults) {
    PublishedState state;
    state.pid = 42;
    state.settingsPath = "/srv/q/config.ini";
    state.hostListPath = "/srv/q/db.kdb";
    std::string error;
    const std::optional<PublishedState> decoded = decodePublishedState(encodePublishedState(state), error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(*decoded, state);
    EXPECT_EQ(serviceFiles(*decoded), (ServiceFiles{"/srv/q/config.ini", "/srv/q/db.kdb"}));

    // As a service that named no files wrote it.
    std::string older = encodePublishedState(PublishedState{});
    older = older.substr(0, older.find(",\n  \"settingsPath\"")) + "\n}\n";
    const std::optional<PublishedState> olderState = decodePublishedState(older, error);
    ASSERT_TRUE(olderState) << error << "\n" << older;
    EXPECT_EQ(serviceFiles(*olderState), (ServiceFiles{"/etc/quorbel/config.ini", "/var/lib/quorbel/db.kdb"}));
}

TEST(RemoveHostRowTest, RemovesOnlyTheRowWithThatNameAndAddress) {
    TemporaryDirectory directory;
    const std::filesystem::path hostList = directory / "db.kdb";
    testing::writeHosts(hostList, {{"nas", "192.0.2.1"}, {"nas", "192.0.2.2"}, {"gateway", "192.0.2.1"}});
    const HostListEdit removed = removeHostRow(hostList, "nas", "192.0.2.2");
    ASSERT_TRUE(removed.status.ok()) << removed.status.message();
    const Result<std::vector<IdentifiedRow>> read = readHostList(hostList);
    ASSERT_TRUE(read.ok());
    const std::vector<IdentifiedRow>& rows = read.value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row.address, "192.0.2.1");
    EXPECT_EQ(rows[1].row.name, "gateway");

    const std::string before = testing::readFileBytes(hostList);
    const HostListEdit again = removeHostRow(hostList, "nas", "192.0.2.2");
    EXPECT_FALSE(again.status.ok());
    EXPECT_EQ(again.status.reason().kind, ReasonKind::NoLongerListed) << again.status.message();
    EXPECT_EQ(testing::readFileBytes(hostList), before);
}

TEST(AddHostTest, AnAddressAlreadyListedIsRefusedHoweverItIsWritten) {
    TemporaryDirectory directory;
    const std::filesystem::path hostList = directory / "db.kdb";
    testing::writeHosts(hostList, {{"nas", "192.0.2.1"}, {"router", "2001:db8::1"}});
    const std::string before = testing::readFileBytes(hostList);
    for (const auto& [name, address, row, holder] :
         {std::tuple{"nas", "192.0.2.1", 1, "nas"}, std::tuple{"other", "2001:DB8:0::1", 2, "router"}}) {
        const HostListEdit refused = addHost(hostList, name, address);
        EXPECT_FALSE(refused.status.ok()) << address;
        EXPECT_EQ(refused.status.reason().kind, ReasonKind::AlreadyListed) << refused.status.message();
        EXPECT_EQ(refused.status.reason().number, row) << address;
        EXPECT_EQ(refused.status.reason().text, holder) << address;
    }
    EXPECT_EQ(testing::readFileBytes(hostList), before);
    EXPECT_TRUE(addHost(hostList, "nas", "192.0.2.11").status.ok()) << "a name may repeat; an address may not";
}

TEST(DuplicateAddressesTest, NameEveryRowOfARepeatedAddressOnce) {
    std::vector<IdentifiedRow> rows;
    std::uint64_t id = 0;
    for (const auto& [name, address] : std::vector<std::pair<std::string, std::string>>{{"a", "192.0.2.1"},
                                                                                        {"b", "2001:db8::1"},
                                                                                        {"c", "192.0.2.1"},
                                                                                        {"d", "2001:db8:0::1"},
                                                                                        {"e", "192.0.2.1"},
                                                                                        {"f", ""},
                                                                                        {"g", ""}}) {
        IdentifiedRow entry;
        entry.id = RowId{++id};
        entry.row.name = name;
        entry.row.address = address;
        rows.push_back(entry);
    }
    EXPECT_EQ(duplicateAddresses(rows),
              (std::vector<std::string>{
                  "\"192.0.2.1\" is listed more than once: host 1 (\"a\"), host 3 (\"c\"), host 5 (\"e\"); it is "
                  "probed and counted once for each",
                  "\"2001:db8::1\" is listed more than once: host 2 (\"b\"), host 4 (\"d\"); it is probed and "
                  "counted once for each"}));
}

// A service on files in one directory, publishing in "run" there: which
// edits reach it.
struct ReloadCase {
    const char* what;
    const char* editedFile;  // in the directory
    bool serviceHoldsTheLock;
    bool statePublished;
    ReloadRequest::Kind kind;
    const char* report;  // part of it (Told, NoMonitor)
    ReasonKind why = ReasonKind::Other;  // NotTold
};

class AskMonitorToReloadTest : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(AskMonitorToReloadTest, TellsOnlyAServiceThatRunsOnTheEditedFile) {
    testing::FakeQuorbeld service;
    ASSERT_GT(service.pid(), 0);
    TemporaryDirectory directory;
    const std::filesystem::path hostList = directory / "db.kdb";
    testing::writeHosts(hostList, {{"nas", "192.0.2.1"}});
    DataDirectoryLock lock;
    if (GetParam().serviceHoldsTheLock) {
        ASSERT_TRUE(lock.acquire(directory.path(), "quorbel").ok());
        testing::writeFileBytes(directory / kDataDirectoryLockFileName,
                                "quorbeld (pid " + std::to_string(service.pid()) + ", since 2025-01-01 08:00:00)\n");
    }
    std::filesystem::create_directory(directory / "run");
    if (GetParam().statePublished) {
        PublishedState state;
        state.pid = service.pid();
        state.settingsPath = (directory / "config.ini").string();
        state.hostListPath = hostList.string();
        testing::writeFileBytes(directory / "run" / kStateFileName, encodePublishedState(state));
    }

    const ReloadRequest request = askMonitorToReload(directory / GetParam().editedFile, hostList, directory / "run");
    EXPECT_EQ(request.kind, GetParam().kind) << reloadReport(request);
    if (request.kind == ReloadRequest::Kind::NotTold) {
        EXPECT_EQ(request.reason.kind, GetParam().why) << reloadReport(request);
    } else {
        EXPECT_NE(request.report.find(GetParam().report), std::string::npos) << request.report;
    }
    EXPECT_EQ(
        service.waitForReload(std::chrono::milliseconds(GetParam().kind == ReloadRequest::Kind::Told ? 5000 : 100)),
        GetParam().kind == ReloadRequest::Kind::Told);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, AskMonitorToReloadTest,
    ::testing::Values(ReloadCase{"its host list", "db.kdb", true, true, ReloadRequest::Kind::Told, "told to read"},
                      ReloadCase{"its settings", "config.ini", true, true, ReloadRequest::Kind::Told, "told to read"},
                      // quorbelctl --hosts other.kdb, or --config other.ini, beside the service's files.
                      ReloadCase{"another host list", "other.kdb", true, true, ReloadRequest::Kind::NoMonitor,
                                 "no service runs on these files"},
                      ReloadCase{"its state elsewhere", "db.kdb", true, false, ReloadRequest::Kind::NotTold, "",
                                 ReasonKind::ServicePublishesNoState},
                      ReloadCase{"no service", "db.kdb", false, true, ReloadRequest::Kind::NoMonitor,
                                 "no service monitors these files"}),
    [](const auto& testCase) { return testing::caseName(testCase); });

}  // namespace
}  // namespace quorbel
