#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "common/system_error.h"
#include "daemon/state_publisher.h"
#include "hostdata/atomic_file.h"
#include "hostdata/lock_holder_text.h"
#include "hostdata/private_lock.h"
#include "hostdata/shared_folder.h"
#include "service_client/service_state_read.h"

namespace quorbel {

Status StatePublisher::claim() {
    std::lock_guard lock(mutex_);
    const std::string quoted = "\"" + directory_.string() + "\"";
    if (Status created = createDirectories(directory_); !created)
        return Status::failure("Cannot use the state directory: " + created.message());
    // No link planted in a folder others can write leads it elsewhere.
    FileDescriptor directory;
    if (Status opened = openFolderSafely(directory_, directory); !opened)
        return Status::failure("Cannot open the state directory " + quoted + ": " + opened.message());
    struct stat status {};
    if (::fstat(directory.get(), &status) != 0)
        return Status::failure("Cannot look at the state directory " + quoted + ": " + systemErrorText(errno));
    // Whoever can write the directory can put a file of their own in the
    // place of the state that quorbelctl and the desktop program trust.
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return Status::failure("The state directory " + quoted + " belongs to user " + std::to_string(status.st_uid) +
                               ", who could replace the state published there");
    if ((status.st_mode & 022) != 0) {
        char mode[8] = {};
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return Status::failure("The state directory " + quoted + " can be written by others (mode " + mode +
                               "): they could replace the state published there");
    }

    // Only its owner can open the lock file: whoever else could would hold
    // it and keep the next quorbeld from starting.
    PrivateLock stateLock = lockPrivately(directory.get(), kStateLockFileName,
                                          lock_holder::describe("quorbeld", static_cast<unsigned long>(::getpid())));
    if (stateLock.outcome == PrivateLock::Outcome::Failed)
        return Status::failure("Cannot lock the state directory " + quoted + ": " + stateLock.reason.english());
    if (stateLock.outcome == PrivateLock::Outcome::HeldElsewhere)
        return Status::failure(
            "Another quorbeld publishes its state in " + quoted + ": " +
            (stateLock.holder.empty() ? std::string("its lock file does not say which") : stateLock.holder));

    // A quorbeld of an older kind publishes without the state lock.
    const ServiceStateRead previous = readServiceState(directory_);
    if (previous.kind == ServiceStateRead::Kind::Running && previous.state.pid != ::getpid())
        return Status::failure("Another quorbeld (pid " + std::to_string(previous.state.pid) +
                               ") publishes its state in " + quoted);
    if (::unlinkat(directory.get(), kStateFileName, 0) == 0)
        log_.info("removed \"" + path().string() + "\", left by a quorbeld that no longer runs (" + previous.reason.english() +
                  ")");
    directoryHandle_ = std::move(directory);
    lock_ = std::move(stateLock.descriptor);
    return Status::success();
}

void StatePublisher::publish(const PublishedState& state) {
    std::lock_guard lock(mutex_);
    if (!directoryHandle_.valid()) return;
    const std::string written = writeState(encodePublishedState(state));
    if (!written.empty() && !failing_) log_.error("cannot publish the state for quorbelctl: " + written);
    if (written.empty() && failing_) log_.info("the state for quorbelctl is published again in " + path().string());
    failing_ = !written.empty();
}

void StatePublisher::withdraw() {
    std::lock_guard lock(mutex_);
    if (!directoryHandle_.valid()) return;
    ::unlinkat(directoryHandle_.get(), kStateFileName, 0);
}

// Readers see the old file or the new one: the new one is made under a name
// of its own, created for this write alone (never an entry that is there,
// a link least of all), and renamed over the state. No flush to disk: after a
// crash the state is stale whatever it says.
std::string StatePublisher::writeState(const std::string& text) {
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = "." + std::string(kStateFileName) + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(temporaryNumber_++);
        descriptor = ::openat(directoryHandle_.get(), temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (descriptor < 0 && errno != EEXIST && errno != EINTR) break;
    }
    if (descriptor < 0) return "cannot create a file in \"" + directory_.string() + "\": " + systemErrorText(errno);
    FileDescriptor file(descriptor);
    int error = ::fchmod(file.get(), 0644) == 0 ? 0 : errno;
    std::string_view left = text;
    while (error == 0 && !left.empty()) {
        const ssize_t count = ::write(file.get(), left.data(), left.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) error = errno;
        if (count > 0) left.remove_prefix(static_cast<std::size_t>(count));
    }
    file.close();
    if (error == 0 &&
        ::renameat(directoryHandle_.get(), temporary.c_str(), directoryHandle_.get(), kStateFileName) != 0)
        error = errno;
    if (error == 0) return "";
    ::unlinkat(directoryHandle_.get(), temporary.c_str(), 0);
    return "cannot write \"" + path().string() + "\": " + systemErrorText(error);
}

}  // namespace quorbel
