#include "hostdata/data_directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <system_error>

#include "common/system_error.h"
#include "hostdata/atomic_file.h"
#include "hostdata/lock_holder_text.h"

namespace quorbel {
namespace {

constexpr mode_t kLockFileMode = 0644;
// A holder line is short; anything past this is not ours.
constexpr std::size_t kLongestHolderLine = 200;

// O_NOFOLLOW: a link planted in the directory must not make a program run
// as root create or truncate a file elsewhere.
int openLockFile(const std::filesystem::path& path, int flags, int& error) {
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kLockFileMode);
    } while (descriptor < 0 && errno == EINTR);
    error = descriptor < 0 ? errno : 0;
    return descriptor;
}

// 0, EWOULDBLOCK while another open file holds it, or the reason it failed.
int lockExclusively(int descriptor) {
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

bool isRegularFile(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

std::string holderLine(const std::string& programName) {
    return lock_holder::describe(programName, static_cast<unsigned long>(::getpid()));
}

std::string readHolderLine(int descriptor) {
    char buffer[kLongestHolderLine] = {};
    ssize_t count = -1;
    do {
        count = ::pread(descriptor, buffer, sizeof buffer, 0);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return {};
    return lock_holder::firstLine(std::string_view(buffer, static_cast<std::size_t>(count)));
}

// Written first and cut to length after, so a reader never sees the file
// empty while an older holder line was there.
void writeHolderLine(int descriptor, const std::string& line) {
    const std::string text = line + "\n";
    ssize_t count = -1;
    do {
        count = ::pwrite(descriptor, text.data(), text.size(), 0);
    } while (count < 0 && errno == EINTR);
    if (count == static_cast<ssize_t>(text.size())) {
        [[maybe_unused]] const int ignored = ::ftruncate(descriptor, static_cast<off_t>(text.size()));
    }
    // A line that cannot be written (a full disk) only makes a refused
    // program's message vaguer; it is no reason to leave the files unwatched.
}

Status heldByAnother(const std::filesystem::path& directory, int descriptor) {
    return lock_holder::heldBy(directory.string(), readHolderLine(descriptor));
}

Status cannotLock(const std::filesystem::path& path, int error) {
    return Status::failure(
        Reason::at(ReasonKind::CannotLock, path.string())
            .because(error == ELOOP ? Reason::of(ReasonKind::LockIsSymbolicLink) : Reason::system(errnoError(error))));
}

bool isAccessError(int error) { return error == EACCES || error == EROFS || error == EPERM; }

// The sign, for probeDataDirectoryLock, that the file is locked: a shared
// record lock of the open file (not of the process, so it goes exactly when
// the flock goes), which anyone may look for with F_OFD_GETLK without taking
// anything. A read lock needs only read access.
int markHeld(int descriptor) {
    struct flock mark {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = 0;
    mark.l_len = 1;
    int result = 0;
    do {
        result = ::fcntl(descriptor, F_OFD_SETLK, &mark);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// The outcome of locking one lock file.
struct LockAttempt {
    Status status = Status::success();
    FileDescriptor descriptor;   // the lock, when taken
    bool heldElsewhere = false;  // refused: another holder has it
    bool fileUnusable = false;   // failed: the file can be neither created nor opened here
};

// Locks `path` for the files of `directory`. A file that exists but cannot
// be written (another user's, a read-only folder) is locked through a
// read-only descriptor: it still keeps a second program off the files.
LockAttempt lockAt(const std::filesystem::path& path, const std::filesystem::path& directory,
                   const std::string& programName) {
    LockAttempt attempt;
    int error = 0;
    FileDescriptor descriptor(openLockFile(path, O_RDWR | O_CREAT, error));
    const bool writable = descriptor.valid();
    if (!writable && isAccessError(error)) {
        int readError = 0;
        descriptor = FileDescriptor(openLockFile(path, O_RDONLY, readError));
        attempt.fileUnusable = !descriptor.valid();
    }
    if (!descriptor.valid()) {
        attempt.status = cannotLock(path, error);
        return attempt;
    }
    if (!isRegularFile(descriptor.get())) {
        attempt.status = Status::failure(
            Reason::at(ReasonKind::CannotLock, path.string()).because(Reason::of(ReasonKind::LockNotAFile)));
        return attempt;
    }
    error = lockExclusively(descriptor.get());
    if (error == EWOULDBLOCK) {
        attempt.heldElsewhere = true;
        attempt.status = heldByAnother(directory, descriptor.get());
        return attempt;
    }
    if (error == 0) error = markHeld(descriptor.get());
    if (error != 0) {
        attempt.status = cannotLock(path, error);
        return attempt;
    }
    if (writable) writeHolderLine(descriptor.get(), holderLine(programName));
    attempt.descriptor = std::move(descriptor);
    return attempt;
}

}  // namespace

std::filesystem::path runtimeLockFile(const std::filesystem::path& directory) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR is to be ignored.
    if (runtime == nullptr || runtime[0] != '/') return {};
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(directory), error);
    if (error) resolved = std::filesystem::absolute(directory).lexically_normal();
    return std::filesystem::path(runtime) / lock_holder::runtimeLockName(resolved.string());
}

Status DataDirectoryLock::acquire(const std::filesystem::path& directory, const std::string& programName,
                                  LockFallback fallback) {
    release();
    heldElsewhere_ = false;
    const std::filesystem::path path = directory / kDataDirectoryLockFileName;
    LockAttempt beside;
    if (Status created = createDirectories(directory); !created) {
        beside.status = created;
        beside.fileUnusable = true;
    } else {
        beside = lockAt(path, directory, programName);
    }
    heldElsewhere_ = beside.heldElsewhere;
    if (beside.status) {
        descriptor_ = std::move(beside.descriptor);
        lockFile_ = path;
        return Status::success();
    }
    if (fallback == LockFallback::None || !beside.fileUnusable) return beside.status;

    const std::filesystem::path elsewhere = runtimeLockFile(directory);
    if (elsewhere.empty())
        return Status::failure(Reason::of(ReasonKind::NoRuntimeFolder).because(beside.status.reason()));
    LockAttempt inRuntime = lockAt(elsewhere, directory, programName);
    heldElsewhere_ = inRuntime.heldElsewhere;
    if (inRuntime.heldElsewhere) return inRuntime.status;
    if (!inRuntime.status)
        return Status::failure(Reason::of(ReasonKind::NorInRuntimeFolder)
                                   .because(beside.status.reason())
                                   .because(inRuntime.status.reason()));
    descriptor_ = std::move(inRuntime.descriptor);
    lockFile_ = elsewhere;
    return Status::success();
}

LockProbe probeDataDirectoryLock(const std::filesystem::path& directory) {
    const std::filesystem::path path = directory / kDataDirectoryLockFileName;
    LockProbe probe;
    int error = 0;
    const FileDescriptor descriptor(openLockFile(path, O_RDONLY, error));
    if (!descriptor.valid()) {
        if (error == ENOENT || error == ENOTDIR) return probe;
        probe.kind = LockProbe::Kind::Unknown;
        probe.why = cannotLock(path, error).reason();
        probe.reason = probe.why.english();
        return probe;
    }
    if (!isRegularFile(descriptor.get())) {
        probe.kind = LockProbe::Kind::Unknown;
        probe.why =
            Reason::at(ReasonKind::CannotTellLocked, path.string()).because(Reason::of(ReasonKind::LockNotAFile));
        probe.reason = probe.why.english();
        return probe;
    }
    struct flock question {};
    question.l_type = F_WRLCK;
    question.l_whence = SEEK_SET;
    question.l_start = 0;
    question.l_len = 0;  // to the end, whatever it becomes
    if (::fcntl(descriptor.get(), F_OFD_GETLK, &question) != 0) {
        probe.kind = LockProbe::Kind::Unknown;
        probe.why = Reason::at(ReasonKind::CannotTellLocked, path.string()).because(Reason::system(errnoError(errno)));
        probe.reason = probe.why.english();
        return probe;
    }
    if (question.l_type == F_UNLCK) return probe;
    probe.kind = LockProbe::Kind::Held;
    probe.holder = readHolderLine(descriptor.get());
    return probe;
}

}  // namespace quorbel
