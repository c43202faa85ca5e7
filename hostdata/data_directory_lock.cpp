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
#include "hostdata/private_lock.h"

namespace quorbel {
namespace {

// A holder line is short; anything past this is not ours.

// O_NOFOLLOW: a link planted in the directory is not followed.
int openLockFile(const std::filesystem::path& path, int flags, int& error) {
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    error = descriptor < 0 ? errno : 0;
    return descriptor;
}

bool isRegularFile(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

std::string holderLine(const std::string& programName) {
    return lock_holder::describe(programName, static_cast<unsigned long>(::getpid()));
}

Status cannotLock(const std::filesystem::path& path, Reason cause) {
    return Status::failure(Reason::at(ReasonKind::CannotLock, path.string()).because(std::move(cause)));
}

Status cannotLock(const std::filesystem::path& path, int error) {
    return cannotLock(path,
                      error == ELOOP ? Reason::of(ReasonKind::LockIsSymbolicLink) : Reason::system(errnoError(error)));
}

bool isAccessError(int error) { return error == EACCES || error == EROFS || error == EPERM; }

// The owner of the entry at `path` when it is another user's.
std::optional<unsigned> otherUsersEntry(const std::filesystem::path& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || entry.st_uid == ::geteuid()) return std::nullopt;
    return static_cast<unsigned>(entry.st_uid);
}

// The sign, for probeDataDirectoryLock, that the file is locked: a shared
// record lock of the open file (not of the process, so it goes exactly when
// the flock goes), which anyone who may open the file can look for with
// F_OFD_GETLK without taking anything. A read lock needs only read access.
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
    bool fileUnusable = false;   // failed: this user cannot lock the file here
};

// Locks `path` for the files of `directory`: a file only this user can
// open (lockPrivately), so that nobody else can hold it, or queue behind
// its holder to keep the next one from starting.
LockAttempt lockAt(const std::filesystem::path& path, const std::filesystem::path& directory,
                   const std::string& programName) {
    LockAttempt attempt;
    int error = 0;
    const FileDescriptor folder(openLockFile(path.parent_path(), O_PATH | O_DIRECTORY, error));
    if (!folder.valid()) {
        attempt.fileUnusable = isAccessError(error);
        attempt.status = cannotLock(path, error);
        return attempt;
    }
    PrivateLock lock = lockPrivately(folder.get(), path.filename().string(), holderLine(programName));
    switch (lock.outcome) {
        case PrivateLock::Outcome::HeldElsewhere:
            attempt.heldElsewhere = true;
            attempt.status = lock_holder::heldBy(directory.string(), std::move(lock.holder));
            return attempt;
        case PrivateLock::Outcome::Failed:
            attempt.fileUnusable = lock.unusableHere;
            attempt.status = cannotLock(path, std::move(lock.reason));
            return attempt;
        case PrivateLock::Outcome::Taken: break;
    }
    if (const int marked = markHeld(lock.descriptor.get()); marked != 0) {
        attempt.status = cannotLock(path, marked);
        return attempt;
    }
    attempt.descriptor = std::move(lock.descriptor);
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
    lockFileOfOtherUser_.reset();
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
    // Another user's lock file says their program monitors, or did monitor,
    // these files: a lock elsewhere would not keep the two apart.
    lockFileOfOtherUser_ = otherUsersEntry(path);
    if (lockFileOfOtherUser_) return beside.status;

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
        struct stat entry {};
        if (error == EACCES && ::lstat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode)) {
            // Private to its owner, as every lock file is now.
            probe.onlyOwnerOpens = static_cast<unsigned>(entry.st_uid);
            Reason ownerOnly = Reason::at(ReasonKind::LockOnlyForItsOwner, path.string());
            ownerOnly.number = entry.st_uid;
            probe.reason = Reason::at(ReasonKind::CannotTellLocked, path.string()).because(std::move(ownerOnly));
        } else {
            probe.reason = cannotLock(path, error).reason();
        }
        return probe;
    }
    if (!isRegularFile(descriptor.get())) {
        probe.kind = LockProbe::Kind::Unknown;
        probe.reason =
            Reason::at(ReasonKind::CannotTellLocked, path.string()).because(Reason::of(ReasonKind::LockNotAFile));
        return probe;
    }
    struct flock question {};
    question.l_type = F_WRLCK;
    question.l_whence = SEEK_SET;
    question.l_start = 0;
    question.l_len = 0;  // to the end, whatever it becomes
    if (::fcntl(descriptor.get(), F_OFD_GETLK, &question) != 0) {
        probe.kind = LockProbe::Kind::Unknown;
        probe.reason = Reason::at(ReasonKind::CannotTellLocked, path.string()).because(Reason::system(errnoError(errno)));
        return probe;
    }
    if (question.l_type == F_UNLCK) return probe;
    probe.kind = LockProbe::Kind::Held;
    probe.holder = readHolderLine(descriptor.get());
    return probe;
}

}  // namespace quorbel
