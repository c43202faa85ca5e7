/*
 * Linux checks of a process and of a lock file, made through kill, /proc and lstat.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/file_descriptor.h"
#include "hostdata/atomic_file.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/lock_holder_text.h"
#include "service_client/service_process.h"

namespace quorbel {
namespace {

// Signal 0 tests for the process without sending anything. EPERM means the process exists but
// belongs to another user, and errno is read only when kill fails.
bool processExists(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// The kernel's name of the process: the file name it was started from.
bool isNamedQuorbeld(long pid) {
    const FileRead comm = readWholeFile("/proc/" + std::to_string(pid) + "/comm");
    // comm ends with a newline, so the bytes must be exactly "quorbeld\n"; a longer name that
    // starts with quorbeld does not match.
    return comm.state == FileState::Read && comm.bytes == std::string(kServiceProgramName) + "\n";
}

}  // namespace

bool isQuorbeldProcess(long pid) { return processExists(pid) && isNamedQuorbeld(pid); }

std::string lockHolderLine(const std::filesystem::path& directory) {
    // Never waits: a FIFO planted under the name is not read.
    FileDescriptor file(::open((directory / kDataDirectoryLockFileName).c_str(),
                               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) return {};
    char buffer[256];
    // Reads at most 256 bytes from the start, so a longer first line is cut there. A FIFO opened
    // non-blocking with no writer reads nothing, which gives an empty line.
    const ssize_t count = ::pread(file.get(), buffer, sizeof buffer, 0);
    return count > 0 ? lock_holder::firstLine(std::string_view(buffer, static_cast<std::size_t>(count)))
                     : std::string();
}

std::optional<std::vector<long>> lockFileHolders(const std::filesystem::path& directory) {
    struct stat entry {};
    // The name is not followed through a symlink, and only a regular file is looked up, by its
    // inode number.
    if (::lstat((directory / kDataDirectoryLockFileName).c_str(), &entry) != 0 || !S_ISREG(entry.st_mode))
        return std::nullopt;
    return exclusiveFlockHoldersOf(entry.st_ino);
}

std::optional<unsigned> processOwner(long pid) {
    struct stat status {};
    // The owner of /proc/PID is taken as the process's user. A pid of zero or below, or a process
    // that is gone, gives nothing.
    if (pid <= 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &status) != 0) return std::nullopt;
    return static_cast<unsigned>(status.st_uid);
}

}  // namespace quorbel
