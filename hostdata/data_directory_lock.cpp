#include "hostdata/data_directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string_view>
#include <system_error>

#include "common/system_error.h"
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
    const std::string reason = error == ELOOP ? "it is a symbolic link" : systemErrorText(error);
    return Status::failure("Cannot lock \"" + path.string() + "\": " + reason);
}

// Without write access the file can still show that another program holds
// it, which says more than "permission denied".
Status refusalWithoutWriteAccess(const std::filesystem::path& directory, const std::filesystem::path& path,
                                 int openError, bool& heldElsewhere) {
    int error = 0;
    FileDescriptor readOnly(openLockFile(path, O_RDONLY, error));
    heldElsewhere = readOnly.valid() && isRegularFile(readOnly.get()) && lockExclusively(readOnly.get()) == EWOULDBLOCK;
    if (heldElsewhere) return heldByAnother(directory, readOnly.get());
    return cannotLock(path, openError);
}

}  // namespace

Status DataDirectoryLock::acquire(const std::filesystem::path& directory, const std::string& programName) {
    release();
    heldElsewhere_ = false;
    std::error_code directoryError;
    std::filesystem::create_directories(directory, directoryError);
    if (directoryError) {
        return Status::failure("Cannot create the directory \"" + directory.string() +
                               "\": " + directoryError.message());
    }
    const std::filesystem::path path = directory / kDataDirectoryLockFileName;
    int error = 0;
    FileDescriptor descriptor(openLockFile(path, O_RDWR | O_CREAT, error));
    if (!descriptor.valid()) {
        if (error == EACCES || error == EROFS || error == EPERM)
            return refusalWithoutWriteAccess(directory, path, error, heldElsewhere_);
        return cannotLock(path, error);
    }
    if (!isRegularFile(descriptor.get())) return Status::failure("Cannot lock \"" + path.string() + "\": not a file");
    error = lockExclusively(descriptor.get());
    if (error == EWOULDBLOCK) {
        heldElsewhere_ = true;
        return heldByAnother(directory, descriptor.get());
    }
    if (error != 0) return cannotLock(path, error);
    writeHolderLine(descriptor.get(), holderLine(programName));
    descriptor_ = std::move(descriptor);
    return Status::success();
}

}  // namespace quorbel
