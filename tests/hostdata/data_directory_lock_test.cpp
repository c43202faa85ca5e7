/*
 * Exercises DataDirectoryLock, which lets one program at a time claim a data directory through its
 * lock file, and probeDataDirectoryLock, which reports the lock's state without taking it. Holders
 * are the test itself, a second lock in the same process, and LockingChild, another process that
 * takes the lock and keeps it until its release pipe closes. Refusals are checked part by part:
 * MonitoredBy with the holder's name and pid when another program holds the lock, and CannotLock
 * with one cause when the file cannot be used. POSIX-only suites add read-only mounts with a
 * fallback to the runtime folder, and a second unprivileged user.
 */
#include "hostdata/data_directory_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>

#include "tests/support/temporary_directory.h"
#ifndef _WIN32
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/other_user.h"
#include "tests/support/read_only_view.h"
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorbel {
namespace {

using ::testing::HasSubstr;
using testing::readFileBytes;
using testing::TemporaryDirectory;
using testing::writeFileBytes;

constexpr const char* kProgramName = "lock-test";

#ifdef _WIN32
using ProcessId = unsigned long;
ProcessId currentProcessId() { return ::GetCurrentProcessId(); }
#else
using ProcessId = pid_t;
ProcessId currentProcessId() { return ::getpid(); }
#endif

// The start of a holder line, before the time, which tests cannot predict. For example,
// holderPrefix("lock-test", 42) gives "lock-test (pid 42, since ".
std::string holderPrefix(const std::string& programName, ProcessId pid) {
    return programName + " (pid " + std::to_string(pid) + ", since ";
}

// A refusal that names the lock's holder, in the parts each face words.
void expectHeldBy(const Status& refused, const std::string& programName, ProcessId pid) {
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.reason().kind, ReasonKind::MonitoredBy) << refused.message();
    EXPECT_EQ(refused.reason().text, programName) << refused.message();
    EXPECT_EQ(refused.reason().number, static_cast<long long>(pid)) << refused.message();
}

#ifdef _WIN32
// The holder program beside this test's executable.
std::filesystem::path holderProgram() {
    wchar_t text[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, text, MAX_PATH);
    return std::filesystem::path(std::wstring(text, length)).parent_path() / "data_directory_lock_holder.exe";
}

// Another process that takes the lock (data_directory_lock_holder), says so
// through its standard output, and holds it until its standard input
// closes. Started with handle inheritance on, as a task would be.
class LockingChild {
public:
    // Two pipes: ready carries the child's one-byte answer, and the read end of release becomes
    // the child's standard input. Closing releaseEnd_ ends that input, and the child exits.
    explicit LockingChild(const std::filesystem::path& directory) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE readyRead = nullptr;
        HANDLE readyWrite = nullptr;
        HANDLE releaseRead = nullptr;
        if (!::CreatePipe(&readyRead, &readyWrite, &inheritable, 0)) return;
        if (!::CreatePipe(&releaseRead, &releaseEnd_, &inheritable, 0)) {
            ::CloseHandle(readyRead);
            ::CloseHandle(readyWrite);
            return;
        }
        ::SetHandleInformation(readyRead, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(releaseEnd_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = releaseRead;
        startup.hStdOutput = readyWrite;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        // The quotes keep paths with spaces as single arguments. "lock-child" is the program name
        // the child writes into the lock file.
        std::wstring commandLine = L"\"" + holderProgram().native() + L"\" \"" + directory.native() + L"\" lock-child";
        PROCESS_INFORMATION process{};
        // Handles are inherited (TRUE), as a task started by the holder would have them.
        const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                              &startup, &process);
        ::CloseHandle(readyWrite);
        ::CloseHandle(releaseRead);
        if (started) {
            process_ = process.hProcess;
            ::CloseHandle(process.hThread);
            pid_ = process.dwProcessId;
        }
        char answer = 0;
        DWORD count = 0;
        // The parent has closed its copy of readyWrite, so if the child exits without answering,
        // ReadFile returns no byte and locked_ stays false.
        locked_ = started && ::ReadFile(readyRead, &answer, 1, &count, nullptr) && count == 1 && answer == 'y';
        ::CloseHandle(readyRead);
    }
    ~LockingChild() { end(); }

    bool locked() const { return locked_; }
    ProcessId pid() const { return pid_; }
    // Closing the release end first lets the child finish. Its process is then awaited for up to
    // 30 seconds, and both handles are cleared so a second call does nothing.
    void end() {
        if (releaseEnd_ != nullptr) ::CloseHandle(releaseEnd_);
        releaseEnd_ = nullptr;
        if (process_ != nullptr) {
            ::WaitForSingleObject(process_, 30000);
            ::CloseHandle(process_);
        }
        process_ = nullptr;
    }

private:
    HANDLE process_ = nullptr;
    HANDLE releaseEnd_ = nullptr;
    ProcessId pid_ = 0;
    bool locked_ = false;
};
#else
// A child that takes the lock, says so through a pipe, and holds it until
// the parent closes its end of a second pipe.
class LockingChild {
public:
    // The child takes the lock, writes its answer, and blocks on the release pipe until the parent
    // closes the write end. It then leaves with _exit, so it runs none of the parent's teardown.
    explicit LockingChild(const std::filesystem::path& directory) {
        int ready[2] = {-1, -1};
        int release[2] = {-1, -1};
        // When a pipe cannot be made, pid_ stays -1 and locked_ false, and end() has nothing to
        // wait for.
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            DataDirectoryLock lock;
            const char answer = lock.acquire(directory, "lock-child").ok() ? 'y' : 'n';
            [[maybe_unused]] ssize_t ignored = ::write(ready[1], &answer, 1);
            char nothing = 0;
            ignored = ::read(release[0], &nothing, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseEnd_ = release[1];
        char answer = 0;
        // pid_ > 0 rules out a failed fork. A child that exits without writing makes read return
        // 0, so locked_ is false.
        locked_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~LockingChild() { end(); }

    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }
    // waitpid reaps the child, so its lock is gone before the test goes on.
    void end() {
        if (releaseEnd_ >= 0) ::close(releaseEnd_);
        releaseEnd_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int releaseEnd_ = -1;
    bool locked_ = false;
};
#endif

TEST(DataDirectoryLockTest, TakenLockNamesItsHolderInTheFile) {
    TemporaryDirectory directory;
    DataDirectoryLock lock;
    ASSERT_TRUE(lock.acquire(directory.path(), kProgramName).ok());
    EXPECT_TRUE(lock.held());

    // The file holds one line: the program name, this pid, and a time in the form YYYY-MM-DD
    // HH:MM:SS.
    const std::string contents = readFileBytes(directory / kDataDirectoryLockFileName);
    const std::regex holder("lock-test \\(pid " + std::to_string(currentProcessId()) +
                            ", since \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\)\n");
    EXPECT_TRUE(std::regex_match(contents, holder)) << contents;
#ifndef _WIN32
    struct stat status {};
    ASSERT_EQ(::stat((directory / kDataDirectoryLockFileName).c_str(), &status), 0);
    // Neither group nor others may write the lock file (mode bits 0022).
    EXPECT_EQ(status.st_mode & 0022, 0u) << "the lock file is writable by others";
#endif
}

// A second lock in the same process is refused like one in another process. It reports
// heldElsewhere rather than held, and succeeds once the first is released.
TEST(DataDirectoryLockTest, ASecondLockInTheSameProcessIsRefusedUntilTheFirstGoes) {
    TemporaryDirectory directory;
    DataDirectoryLock first;
    ASSERT_TRUE(first.acquire(directory.path(), kProgramName).ok());

    DataDirectoryLock second;
    const Status refused = second.acquire(directory.path(), "other");
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.heldElsewhere());
    // Each face words it from the parts: the directory, the holder and its pid.
    const Reason& why = refused.reason();
    EXPECT_EQ(why.kind, ReasonKind::MonitoredBy);
    EXPECT_EQ(why.path, directory.path().string());
    EXPECT_EQ(why.text, kProgramName);
    EXPECT_EQ(why.number, static_cast<long long>(currentProcessId()));

    first.release();
    EXPECT_TRUE(second.acquire(directory.path(), "other").ok());
}

// While the child lives, the refusal names "lock-child" and the child's pid. After end() the lock
// is taken and the file names this process.
TEST(DataDirectoryLockTest, AnotherProcessIsRefusedWhileTheHolderLivesAndTakesItAfter) {
    TemporaryDirectory directory;
    LockingChild child(directory.path());
    ASSERT_TRUE(child.locked()) << "the child could not take the lock";

    DataDirectoryLock lock;
    const Status refused = lock.acquire(directory.path(), kProgramName);
    EXPECT_FALSE(refused.ok());
    expectHeldBy(refused, "lock-child", child.pid());

    child.end();
    ASSERT_TRUE(lock.acquire(directory.path(), kProgramName).ok());
    EXPECT_THAT(readFileBytes(directory / kDataDirectoryLockFileName),
                HasSubstr(holderPrefix(kProgramName, currentProcessId())));
}

// The stale line is longer and has a second line. After taking the lock, the only newline is the
// last character, so nothing of the old contents is left after the new line.
TEST(DataDirectoryLockTest, ALockFileLeftByADeadHolderIsTakenAndRewritten) {
    TemporaryDirectory directory;
    writeFileBytes(directory / kDataDirectoryLockFileName,
                   "quorbel (pid 99999, since 2020-01-01 00:00:00) and a much longer tail than ours\nsecond line\n");
    DataDirectoryLock lock;
    ASSERT_TRUE(lock.acquire(directory.path(), kProgramName).ok());
    const std::string contents = readFileBytes(directory / kDataDirectoryLockFileName);
    EXPECT_TRUE(contents.starts_with(holderPrefix(kProgramName, currentProcessId()))) << contents;
    EXPECT_EQ(contents.find('\n'), contents.size() - 1) << contents;
}

// acquire creates missing levels of the directory before making the lock file.
TEST(DataDirectoryLockTest, AMissingDirectoryIsCreated) {
    TemporaryDirectory directory;
    const std::filesystem::path missing = directory / "not" / "yet";
    DataDirectoryLock lock;
    ASSERT_TRUE(lock.acquire(missing, kProgramName).ok());
    EXPECT_TRUE(std::filesystem::is_regular_file(missing / kDataDirectoryLockFileName));
}

#ifdef _WIN32
// The task takes its own lock on otherDirectory with handles inherited, and outlives the release.
// A new lock on the first directory must still be taken, so the inherited handle does not keep it.
TEST(DataDirectoryLockTest, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    TemporaryDirectory directory;
    TemporaryDirectory otherDirectory;
    DataDirectoryLock lock;
    ASSERT_TRUE(lock.acquire(directory.path(), kProgramName).ok());
    // As the operator's task is started: with handle inheritance on, and
    // outliving the lock's owner.
    LockingChild task(otherDirectory.path());
    ASSERT_TRUE(task.locked());
    lock.release();

    DataDirectoryLock next;
    const Status taken = next.acquire(directory.path(), "next");
    EXPECT_TRUE(taken.ok()) << taken.message();
}

#else
// The task runs sleep after exec while the lock is held. A later acquire must succeed while sleep
// still runs, so the lock's descriptor must not survive exec.
TEST(DataDirectoryLockTest, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    TemporaryDirectory directory;
    DataDirectoryLock lock;
    ASSERT_TRUE(lock.acquire(directory.path(), kProgramName).ok());
    // As the operator's task is started: it outlives the lock's owner. The
    // pipe closes when the exec has happened, and with it every
    // close-on-exec descriptor the child had.
    int execed[2] = {-1, -1};
    // O_CLOEXEC closes the child's write end at exec. Once the parent has closed its own, read
    // returns 0 at that moment.
    ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);
    const pid_t task = ::fork();
    if (task == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(execed[1]);
    char nothing = 0;
    const ssize_t count = ::read(execed[0], &nothing, 1);
    ::close(execed[0]);
    ASSERT_GT(task, 0);
    EXPECT_EQ(count, 0);
    lock.release();

    DataDirectoryLock next;
    const Status taken = next.acquire(directory.path(), "next");
    ::kill(task, SIGKILL);
    ::waitpid(task, nullptr, 0);
    EXPECT_TRUE(taken.ok()) << taken.message();
}
#endif

// A case where the lock file's name is unusable: how to set it up, and the cause expected under
// CannotLock.
struct UnusableLockFile {
    const char* name;
    std::function<void(const TemporaryDirectory&)> prepare;
    ReasonKind reason;  // the cause of CannotLock
};

void PrintTo(const UnusableLockFile& lockFile, std::ostream* out) { *out << lockFile.name; }

class UnusableLockFileTest : public ::testing::TestWithParam<UnusableLockFile> {};

// The file "elsewhere" stands for a file a link could lead to. It must be unchanged afterwards,
// and the lock must be neither held nor reported as held elsewhere.
TEST_P(UnusableLockFileTest, IsReportedWithTheReasonAndLeftAlone) {
    TemporaryDirectory directory;
    writeFileBytes(directory / "elsewhere", "someone else's file\n");
    GetParam().prepare(directory);

    DataDirectoryLock lock;
    const Status refused = lock.acquire(directory.path(), kProgramName);
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.heldElsewhere());
    EXPECT_EQ(refused.reason().kind, ReasonKind::CannotLock) << refused.message();
    EXPECT_EQ(refused.reason().path, (directory / kDataDirectoryLockFileName).string());
    ASSERT_EQ(refused.reason().causes.size(), 1u) << refused.message();
    EXPECT_EQ(refused.reason().causes[0].kind, GetParam().reason) << refused.message();
    EXPECT_EQ(readFileBytes(directory / "elsewhere"), "someone else's file\n");
}

// How each system says that the lock file's name is a directory's: Linux
// by its error number, Windows by what the name's attributes show.
#ifdef _WIN32
constexpr ReasonKind kIsADirectoryReason = ReasonKind::LockIsDirectory;
#else
// On Linux the refusal is a system error.
constexpr ReasonKind kIsADirectoryReason = ReasonKind::System;
#endif

// Links need privileges on Windows; Linux has them for everyone.
const UnusableLockFile kUnusableLockFiles[] = {
#ifndef _WIN32
    UnusableLockFile{"SymbolicLink",
                     [](const TemporaryDirectory& directory) {
                         std::filesystem::create_symlink(directory / "elsewhere",
                                                         directory / kDataDirectoryLockFileName);
                     },
                     ReasonKind::LockIsSymbolicLink},
    UnusableLockFile{"DanglingSymbolicLink",
                     [](const TemporaryDirectory& directory) {
                         std::filesystem::create_symlink(directory / "nothing-here",
                                                         directory / kDataDirectoryLockFileName);
                     },
                     ReasonKind::LockIsSymbolicLink},
#endif
    UnusableLockFile{"Directory",
                     [](const TemporaryDirectory& directory) {
                         std::filesystem::create_directory(directory / kDataDirectoryLockFileName);
                     },
                     kIsADirectoryReason}};

INSTANTIATE_TEST_SUITE_P(Cases, UnusableLockFileTest, ::testing::ValuesIn(kUnusableLockFiles),
                         [](const ::testing::TestParamInfo<UnusableLockFile>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

#ifndef _WIN32
// Permission checks do not apply to root.
class UnwritableDataDirectoryTest : public ::testing::Test {
protected:
    // Root passes permission checks, so these refusals cannot happen when run as root.
    void SetUp() override {
        if (::geteuid() == 0) GTEST_SKIP() << "root is not stopped by file permissions; run as another user";
    }
};

// The folder allows only reading and entering, so the lock file cannot be created. The cause
// carries EACCES, and write access is restored at the end so the temporary directory can be
// removed.
TEST_F(UnwritableDataDirectoryTest, IsReportedWithTheSystemsReason) {
    TemporaryDirectory directory;
    const std::filesystem::path readOnly = directory / "read-only";
    std::filesystem::create_directory(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

    DataDirectoryLock lock;
    const Status refused = lock.acquire(readOnly, kProgramName);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.reason().kind, ReasonKind::CannotLock) << refused.message();
    EXPECT_EQ(refused.reason().path, (readOnly / kDataDirectoryLockFileName).string());
    ASSERT_EQ(refused.reason().causes.size(), 1u) << refused.message();
    ASSERT_TRUE(refused.reason().causes[0].systemError) << refused.message();
    EXPECT_EQ(refused.reason().causes[0].systemError->code, EACCES);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

// The holder's file is made readable only. The second acquire cannot write it, yet it still reads
// the holder line and answers MonitoredBy rather than CannotLock.
TEST_F(UnwritableDataDirectoryTest, AHeldLockFileWeCannotWriteStillNamesItsHolder) {
    TemporaryDirectory directory;
    DataDirectoryLock holder;
    ASSERT_TRUE(holder.acquire(directory.path(), kProgramName).ok());
    std::filesystem::permissions(directory / kDataDirectoryLockFileName, std::filesystem::perms::owner_read);

    DataDirectoryLock lock;
    const Status refused = lock.acquire(directory.path(), "other");
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(lock.heldElsewhere());
    expectHeldBy(refused, kProgramName, currentProcessId());
}

// Free means no live holder, even when a file is left behind. Held carries the holder's line. The
// probe takes nothing, since the refusal that follows still names the child.
TEST(DataDirectoryLockProbeTest, SeesTheLockWithoutTakingIt) {
    TemporaryDirectory directory;
    EXPECT_EQ(probeDataDirectoryLock(directory.path()).kind, LockProbe::Kind::Free) << "no lock file yet";
    LockingChild child(directory.path());
    ASSERT_TRUE(child.locked()) << "the child could not take the lock";

    const LockProbe held = probeDataDirectoryLock(directory.path());
    EXPECT_EQ(held.kind, LockProbe::Kind::Held) << held.reason.english();
    EXPECT_THAT(held.holder, HasSubstr(holderPrefix("lock-child", child.pid())));
    // Looking took nothing: the holder still holds it, and a starting
    // program is refused by the holder, not by the one who looked.
    DataDirectoryLock lock;
    const Status refused = lock.acquire(directory.path(), kProgramName);
    expectHeldBy(refused, "lock-child", child.pid());

    child.end();
    EXPECT_EQ(probeDataDirectoryLock(directory.path()).kind, LockProbe::Kind::Free) << "left by a holder that ended";
    ASSERT_TRUE(lock.acquire(directory.path(), kProgramName).ok());
    EXPECT_EQ(probeDataDirectoryLock(directory.path()).kind, LockProbe::Kind::Held);
    lock.release();
    EXPECT_EQ(probeDataDirectoryLock(directory.path()).kind, LockProbe::Kind::Free);
}

// Sets an environment variable for one test (or unsets it: nullptr) and puts it back.
class ScopedEnvironment {
public:
    // The previous value is copied because setenv may make the pointer getenv returned invalid.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* previous = std::getenv(name)) previous_ = previous;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// What a child in a read-only view found, for the parent to report: empty
// when every check held.
class ChildChecks {
public:
    // The checks run in another process, where gtest cannot report. Each failure is kept as a line
    // of text, and an empty result means every check held.
    void expect(bool holds, const std::string& what) {
        if (!holds) failures_ += what + "\n";
    }
    std::string result() const { return failures_; }

private:
    std::string failures_;
};

class ReadOnlyDataDirectoryTest : public ::testing::Test {
protected:
    // inReadOnlyView runs the checks with data_ read-only and returns their text. No value means
    // no such view could be made, and the test is skipped.
    void runReadOnly(const std::function<void(ChildChecks&)>& checks) {
        const std::optional<std::string> failures = testing::inReadOnlyView(data_, [&] {
            ChildChecks found;
            checks(found);
            return found.result();
        });
        if (!failures) GTEST_SKIP() << "cannot make a read-only mount here (needs root)";
        EXPECT_EQ(*failures, "");
    }

    // The members are declared in the order they depend on: data_ is made inside directory_, and
    // XDG_RUNTIME_DIR points at runtime_. Destruction runs in reverse, so the variable is restored
    // before runtime_ is removed.
    TemporaryDirectory directory_;
    TemporaryDirectory runtime_;
    std::filesystem::path data_ = [this] {
        std::filesystem::create_directory(directory_ / "data");
        return directory_ / "data";
    }();
    ScopedEnvironment runtimeFolder_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
};

// The desktop program's files in a folder it cannot write: it still
// monitors, locked in the runtime folder, and a second one is still refused.
TEST_F(ReadOnlyDataDirectoryTest, WithTheFallbackTheLockIsTakenInTheRuntimeFolder) {
    runReadOnly([&](ChildChecks& check) {
        DataDirectoryLock beside;
        const Status refused = beside.acquire(data_, "beside-only");
        // Without the fallback the lock is refused for the read-only file system (EROFS), and not
        // reported as held elsewhere.
        check.expect(!refused.ok() && !beside.heldElsewhere(), "without the fallback the lock is not taken");
        check.expect(refused.reason().kind == ReasonKind::CannotLock && refused.reason().causes.size() == 1 &&
                         refused.reason().causes[0].systemError &&
                         refused.reason().causes[0].systemError->code == EROFS,
                     "not refused for the read-only file system: " + refused.message());

        DataDirectoryLock first;
        const Status taken = first.acquire(data_, "first", LockFallback::UserRuntimeFolder);
        check.expect(taken.ok(), "the fallback lock is taken: " + taken.message());
        // The fallback lock file is the one runtimeLockFile names for data_, directly in the
        // runtime folder.
        check.expect(first.lockFile() == runtimeLockFile(data_), "held at " + first.lockFile().string());
        check.expect(first.lockFile().parent_path() == runtime_.path(), "not in the runtime folder");

        DataDirectoryLock second;
        const Status again = second.acquire(data_, "second", LockFallback::UserRuntimeFolder);
        // A second program using the fallback finds the same file and is refused, naming "first"
        // and this pid.
        check.expect(!again.ok() && second.heldElsewhere(), "a second program on the same files is refused");
        const std::string holder = holderPrefix("first", currentProcessId());
        check.expect(again.reason().kind == ReasonKind::MonitoredBy && again.reason().text == "first" &&
                         again.reason().number == static_cast<long long>(currentProcessId()),
                     "the refusal does not name the holder: " + again.message());

        first.release();
        // With XDG_RUNTIME_DIR unset, the fallback has nowhere to go and is refused with
        // NoRuntimeFolder.
        ScopedEnvironment noRuntimeFolder("XDG_RUNTIME_DIR", nullptr);
        const Status nowhere = first.acquire(data_, "first", LockFallback::UserRuntimeFolder);
        check.expect(!nowhere.ok() && !first.heldElsewhere(), "without a runtime folder no lock is had");
        check.expect(nowhere.reason().kind == ReasonKind::NoRuntimeFolder,
                     "not refused for want of a runtime folder: " + nowhere.message());
    });
}

// A lock file left there by whoever could write the folder is locked as it
// is, beside the files, where every program looks.
TEST_F(ReadOnlyDataDirectoryTest, AnExistingLockFileIsLockedReadOnly) {
    // The file is written before the view turns read-only. It is then locked where it lies, with
    // no fallback needed, and even a second program with the fallback is refused.
    writeFileBytes(data_ / kDataDirectoryLockFileName, "quorbel (pid 1, since 2020-01-01 00:00:00)\n");
    runReadOnly([&](ChildChecks& check) {
        DataDirectoryLock first;
        const Status taken = first.acquire(data_, "first");
        check.expect(taken.ok(), "the lock file is locked: " + taken.message());
        check.expect(first.lockFile() == data_ / kDataDirectoryLockFileName, "held at " + first.lockFile().string());
        check.expect(probeDataDirectoryLock(data_).kind == LockProbe::Kind::Held, "others see it held");
        DataDirectoryLock second;
        const Status refused = second.acquire(data_, "second", LockFallback::UserRuntimeFolder);
        check.expect(!refused.ok() && second.heldElsewhere(), "a second program is refused");
    });
}

// A second, unprivileged local user. The lock decides whether a service
// runs: whoever can hold it, or queue behind its holder, keeps the next
// service from starting.
class OtherUserLockTest : public ::testing::Test {
protected:
    // The directory is opened to everyone so that the second user can reach the lock file, and
    // only the file's own mode stops it.
    void SetUp() override {
        if (!testing::canActAsOtherUser()) GTEST_SKIP() << "acting as a second user needs root";
        testing::openToEveryone(directory_.path());
    }

    // The lock file as an older version left it: readable by everyone.
    void leaveOpenLockFile(const std::string& holderLine) {
        writeFileBytes(lockFile_, holderLine);
        ::chmod(lockFile_.c_str(), 0644);
    }

    TemporaryDirectory directory_;
    std::filesystem::path lockFile_ = directory_ / kDataDirectoryLockFileName;
};

// Opens the lock file as the other user and takes a shared lock, as
// `flock -s .quorbel.lock sleep 1000` does; true when it could.
bool holdShared(const std::filesystem::path& lockFile) {
    // The descriptor stays open on purpose, because closing it would drop the shared lock.
    const int descriptor = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    return descriptor >= 0 && ::flock(descriptor, LOCK_SH | LOCK_NB) == 0;
}

// A lock file made by acquire is 0600. The other user's open must fail with EACCES, and any other
// outcome is reported as text.
TEST_F(OtherUserLockTest, CannotOpenTheLockFileToHoldIt) {
    DataDirectoryLock lock;
    ASSERT_TRUE(lock.acquire(directory_.path(), kProgramName).ok());
    lock.release();
    struct stat status {};
    ASSERT_EQ(::stat(lockFile_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const std::optional<std::string> failures = testing::asOtherUser([&] {
        const int descriptor = ::open(lockFile_.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return std::string(errno == EACCES ? "" : "refused, but not for want of permission");
        const bool locked = ::flock(descriptor, LOCK_SH | LOCK_NB) == 0;
        return std::string("the other user opened the lock file") + (locked ? " and holds it" : "");
    });
    ASSERT_TRUE(failures) << "the child did not run as the other user";
    EXPECT_EQ(*failures, "");
    EXPECT_TRUE(lock.acquire(directory_.path(), kProgramName).ok());
}

// The upgrade: an older version's lock file, which the other user opened
// while it could and holds since its holder ended, is replaced by one
// only its owner can open, and the lock so taken keeps others off. Also
// when the pid its holder line names was given since to another process
// of this user, which does not hold the lock.
struct NamedHolder {
    // what labels the case, and pid gives the pid written into the older holder line.
    const char* what;
    pid_t (*pid)();
};
// One pid belongs to a process that has ended. The other is this test's parent, alive and of this
// user, but not holding the lock.
const NamedHolder kNamedHolders[] = {
    {"ended", [] { return testing::finishedProcess(); }},
    {"reused by a process of this user", [] { return ::getppid(); }},
};

class OlderLockFileTest : public OtherUserLockTest, public ::testing::WithParamInterface<NamedHolder> {};

// The older 0644 file names the case's pid and is held shared by the other user. acquire must
// still succeed, leave the file 0600 with this program's line, and leave no file named after it
// with ".new" added. A LockingChild is then refused.
TEST_P(OlderLockFileTest, TheOtherUserHoldsItIsReplacedAndTaken) {
    leaveOpenLockFile("quorbeld (pid " + std::to_string(GetParam().pid()) + ", since 2026-01-01 00:00:00)\n");
    testing::OtherUserProcess blocker([&] { return holdShared(lockFile_); });
    ASSERT_TRUE(blocker.ready()) << "the other user could not hold the older lock file";

    DataDirectoryLock lock;
    const Status taken = lock.acquire(directory_.path(), kProgramName);
    ASSERT_TRUE(taken.ok()) << taken.message();
    struct stat status {};
    ASSERT_EQ(::stat(lockFile_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_THAT(readFileBytes(lockFile_), HasSubstr(holderPrefix(kProgramName, currentProcessId())));
    EXPECT_FALSE(std::filesystem::exists(directory_ / (std::string(kDataDirectoryLockFileName) + ".new")));
    LockingChild second(directory_.path());
    EXPECT_FALSE(second.locked()) << "the lock taken does not keep another program off";
}

INSTANTIATE_TEST_SUITE_P(Cases, OlderLockFileTest, ::testing::ValuesIn(kNamedHolders),
                         [](const auto& testCase) { return testing::caseName(testCase); });

// An older version that still runs and holds its lock file keeps it: the
// files are not monitored twice.
TEST_F(OtherUserLockTest, AnOlderLockFileHeldByAProgramOfThisUserThatRunsStands) {
    leaveOpenLockFile("");
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t older = ::fork();
    if (older == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int descriptor = ::open(lockFile_.c_str(), O_RDWR | O_CLOEXEC);
        const std::string line = "older (pid " + std::to_string(::getpid()) + ", since 2026-01-01 00:00:00)\n";
        const bool held = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
                          ::pwrite(descriptor, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
        [[maybe_unused]] ssize_t ignored = ::write(ready[1], held ? "y" : "n", 1);
        char nothing = 0;
        ignored = ::read(release[0], &nothing, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char answer = 0;
    const bool held = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);

    DataDirectoryLock lock;
    const Status refused = lock.acquire(directory_.path(), kProgramName);
    ::close(release[1]);
    ::waitpid(older, nullptr, 0);
    ASSERT_TRUE(held) << "the older program could not hold its lock file";
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(lock.heldElsewhere());
    EXPECT_EQ(refused.reason().kind, ReasonKind::MonitoredBy);
    EXPECT_EQ(refused.reason().number, static_cast<long long>(older));
}

// Seen by the other user: it cannot look at the lock, and says so.
TEST_F(OtherUserLockTest, TheProbeOfTheOtherUserSaysItCannotTell) {
    LockingChild holder(directory_.path());
    ASSERT_TRUE(holder.locked());
    const std::optional<std::string> failures = testing::asOtherUser([&] {
        const LockProbe probe = probeDataDirectoryLock(directory_.path());
        if (probe.kind != LockProbe::Kind::Unknown) return std::string("the probe claims to know");
        if (probe.onlyOwnerOpens != 0u) return std::string("the probe does not name the owner");
        if (probe.reason.causes.empty() || probe.reason.causes[0].kind != ReasonKind::LockOnlyForItsOwner)
            return "the reason is " + probe.reason.english();
        return std::string();
    });
    ASSERT_TRUE(failures) << "the child did not run as the other user";
    EXPECT_EQ(*failures, "");
}

// Every spelling of one directory, whether through a link or through "." and "..", gives the same
// lock name in the runtime folder, and another directory gives another name. A relative
// XDG_RUNTIME_DIR gives an empty path.
TEST(RuntimeLockFileTest, OneNamePerDirectoryWhateverItsSpelling) {
    TemporaryDirectory runtime;
    TemporaryDirectory directory;
    ScopedEnvironment runtimeFolder("XDG_RUNTIME_DIR", runtime.path().c_str());
    std::filesystem::create_directory(directory / "a");
    std::filesystem::create_directory_symlink(directory / "a", directory / "link");
    const std::filesystem::path name = runtimeLockFile(directory / "a");
    EXPECT_EQ(name.parent_path(), runtime.path());
    EXPECT_EQ(runtimeLockFile(directory / "link"), name);
    EXPECT_EQ(runtimeLockFile(directory / "a" / "." / ".." / "a"), name);
    EXPECT_NE(runtimeLockFile(directory / "b"), name);
    ScopedEnvironment relative("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(runtimeLockFile(directory / "a"), std::filesystem::path());
}

#endif

}  // namespace
}  // namespace quorbel
