#include "hostdata/private_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "common/system_error.h"
#include "hostdata/lock_holder_text.h"
#include "hostdata/lock_table.h"

namespace quorbel {
namespace {

constexpr mode_t kLockFileMode = 0600;
// A holder line is short; anything past this is not ours.
constexpr std::size_t kLongestHolderLine = 200;
// Each replacement by another program makes one more attempt.
constexpr int kAttempts = 5;

// O_NONBLOCK: a FIFO planted under the name is not waited for.
int openAt(int folder, const std::string& name, int flags) {
    int descriptor = -1;
    do {
        descriptor =
            ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kLockFileMode);
    } while (descriptor < 0 && errno == EINTR);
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

std::optional<struct stat> statusOf(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return std::nullopt;
    return status;
}

std::optional<struct stat> entryStatus(int folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return status;
}

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool openToOthers(const struct stat& status) { return (status.st_mode & 077) != 0; }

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

// Whether process `pid` runs as this user: the owner of its /proc entry.
bool runsAsThisUser(long long pid) {
    if (pid <= 0) return false;
    struct stat status {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &status) == 0 && status.st_uid == ::geteuid();
}

// Whether process `pid` holds the exclusive flock on the file `status`
// describes, as the system's table of locks says: a holder line can name
// a pid that has since been given to another process. Unknown when the
// table cannot be read, which counts as not.
bool holdsExclusively(long long pid, const struct stat& status) {
    const std::optional<std::vector<long>> holders = exclusiveFlockHoldersOf(status.st_ino);
    return holders && std::find(holders->begin(), holders->end(), pid) != holders->end();
}

bool isAccessError(int error) { return error == EACCES || error == EROFS || error == EPERM; }

PrivateLock failed(Reason why, bool unusableHere = false) {
    PrivateLock lock;
    lock.reason = std::move(why);
    lock.unusableHere = unusableHere;
    return lock;
}

PrivateLock failed(int error) {
    if (error == ELOOP) return failed(Reason::of(ReasonKind::LockIsSymbolicLink));
    return failed(Reason::system(errnoError(error)), isAccessError(error));
}

PrivateLock heldElsewhere(std::string holder) {
    PrivateLock lock;
    lock.outcome = PrivateLock::Outcome::HeldElsewhere;
    lock.holder = std::move(holder);
    return lock;
}

PrivateLock taken(FileDescriptor descriptor) {
    PrivateLock lock;
    lock.outcome = PrivateLock::Outcome::Taken;
    lock.descriptor = std::move(descriptor);
    return lock;
}

// What one attempt came to: an outcome, or another try (the file was
// replaced meanwhile by another program).
struct Attempt {
    std::optional<PrivateLock> result;
};

// Replaces `old`, a lock file of this user others can open, by a private
// one made under "<name>.new" and renamed over it while locked. Whoever
// replaces it holds "<name>.new" meanwhile, so two programs never replace
// it at once; one that finds the name already replaced tries again.
Attempt replaceOpenLockFile(int folder, const std::string& name, int old, const struct stat& oldStatus,
                            const std::string& holderLine) {
    if (const int error = lockExclusively(old); error == EWOULDBLOCK) {
        // Held: by a program of this user that still runs (an older
        // version), whose lock stands; or by someone who opened the file
        // because they could, whose hold counts for nothing.
        std::string holder = readHolderLine(old);
        const Reason named = lock_holder::namingHolder(Reason::of(ReasonKind::MonitoredBy), holder);
        if (named.number && *named.number != ::getpid() && runsAsThisUser(*named.number) &&
            holdsExclusively(*named.number, oldStatus))
            return {heldElsewhere(std::move(holder))};
    } else if (error != 0) {
        return {failed(error)};
    }
    const std::string newName = name + ".new";
    FileDescriptor fresh(openAt(folder, newName, O_RDWR | O_CREAT));
    if (!fresh.valid()) return {failed(errno)};
    const std::optional<struct stat> freshStatus = statusOf(fresh.get());
    if (!freshStatus || !S_ISREG(freshStatus->st_mode)) return {failed(Reason::of(ReasonKind::LockNotAFile))};
    if (freshStatus->st_uid != ::geteuid()) {
        Reason notOurs = Reason::of(ReasonKind::LockOfOtherUser);
        notOurs.number = freshStatus->st_uid;
        return {failed(std::move(notOurs))};
    }
    if (::fchmod(fresh.get(), kLockFileMode) != 0) return {failed(errno)};
    if (const int error = lockExclusively(fresh.get()); error == EWOULDBLOCK)
        return {heldElsewhere(readHolderLine(fresh.get()))};
    else if (error != 0)
        return {failed(error)};
    const std::optional<struct stat> now = entryStatus(folder, name);
    if (!now || !sameFile(*now, oldStatus)) return {};
    writeHolderLine(fresh.get(), holderLine);
    if (::renameat(folder, newName.c_str(), folder, name.c_str()) != 0) return {failed(errno)};
    return {taken(std::move(fresh))};
}

Attempt attemptLock(int folder, const std::string& name, const std::string& holderLine) {
    FileDescriptor descriptor(openAt(folder, name, O_RDWR | O_CREAT));
    const bool writable = descriptor.valid();
    if (!writable) {
        const int error = errno;
        if (!isAccessError(error)) return {failed(error)};
        descriptor = FileDescriptor(openAt(folder, name, O_RDONLY));
        if (!descriptor.valid()) return {failed(error)};
    }
    const std::optional<struct stat> status = statusOf(descriptor.get());
    if (!status) return {failed(errno)};
    if (!S_ISREG(status->st_mode)) return {failed(Reason::of(ReasonKind::LockNotAFile))};
    if (status->st_uid != ::geteuid()) {
        // Holding it would keep its owner's program from starting.
        Reason notOurs = Reason::of(ReasonKind::LockOfOtherUser);
        notOurs.number = status->st_uid;
        return {failed(std::move(notOurs), true)};
    }
    // A file that cannot be written here cannot be replaced either: it is
    // locked as it is.
    if (writable && openToOthers(*status))
        return replaceOpenLockFile(folder, name, descriptor.get(), *status, holderLine);
    if (const int error = lockExclusively(descriptor.get()); error == EWOULDBLOCK)
        return {heldElsewhere(readHolderLine(descriptor.get()))};
    else if (error != 0)
        return {failed(error)};
    // Replaced between the open and the lock: the lock is on a file nobody
    // looks at any more.
    const std::optional<struct stat> now = entryStatus(folder, name);
    if (!now || !sameFile(*now, *status)) return {};
    if (writable) writeHolderLine(descriptor.get(), holderLine);
    return {taken(std::move(descriptor))};
}

}  // namespace

std::string readHolderLine(int descriptor) {
    char buffer[kLongestHolderLine] = {};
    ssize_t count = -1;
    do {
        count = ::pread(descriptor, buffer, sizeof buffer, 0);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return {};
    return lock_holder::firstLine(std::string_view(buffer, static_cast<std::size_t>(count)));
}

PrivateLock lockPrivately(int folder, const std::string& name, const std::string& holderLine) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Attempt outcome = attemptLock(folder, name, holderLine);
        if (outcome.result) return std::move(*outcome.result);
    }
    return failed(Reason::of(ReasonKind::LockKeptReplaced));
}

}  // namespace quorbel
