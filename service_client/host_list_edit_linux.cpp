/*
 * Linux side of editing the host list: an flock on a lock file beside the list, the directory lock
 * probed directly, SIGHUP to reload, and inet_pton to parse IPv6.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "common/system_error.h"
#include "service_client/client_system.h"

namespace quorbel {

Status lockForEdit(const std::filesystem::path& hostListPath, FileDescriptor& lock) {
    const std::filesystem::path path = hostListPath.parent_path() / kEditLockFileName;
    // O_NOFOLLOW refuses a symlink at the lock's name. O_CREAT makes the file on the first edit,
    // with mode 0644 before the umask.
    lock = FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!lock.valid())
        return Status::failure(
            Reason::at(ReasonKind::CannotOpenEditLock, path.string()).because(Reason::system(errnoError(errno))));
    int result = 0;
    // LOCK_EX waits until the other edit releases the lock; a wait cut short by a signal (EINTR)
    // is retried.
    do result = ::flock(lock.get(), LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return Status::failure(
            Reason::at(ReasonKind::CannotTakeEditLock, path.string()).because(Reason::system(errnoError(errno))));
    return Status::success();
}

LockProbe probeMonitorLock(const std::filesystem::path& directory) { return probeDataDirectoryLock(directory); }

Status tellQuorbeldToReload(long pid) {
    if (::kill(static_cast<pid_t>(pid), SIGHUP) != 0) return Status::failure(Reason::system(errnoError(errno)));
    return Status::success();
}

bool parseIpv6Address(const std::string& text, unsigned char (&address)[16]) {
    in6_addr parsed{};
    // inet_pton returns 1 only for valid IPv6 text; dotted IPv4 gives 0, so the result is false.
    if (::inet_pton(AF_INET6, text.c_str(), &parsed) != 1) return false;
    std::memcpy(address, &parsed, sizeof address);
    return true;
}

}  // namespace quorbel
