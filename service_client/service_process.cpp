#include "service_client/service_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/file_descriptor.h"
#include "hostdata/atomic_file.h"
#include "hostdata/data_directory_lock.h"

namespace quorbel {
namespace {

constexpr const char* kServiceProgramName = "quorbeld";

bool processExists(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// The kernel's name of the process: the file name it was started from.
bool isNamedQuorbeld(long pid) {
    const FileRead comm = readWholeFile("/proc/" + std::to_string(pid) + "/comm");
    return comm.state == FileState::Read && comm.bytes == std::string(kServiceProgramName) + "\n";
}

// Printable characters only: anyone who can write the directory can write
// the file, and its text goes into messages.
std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    for (char& character : line)
        if (static_cast<unsigned char>(character) < 0x20) character = '?';
    return line;
}

}  // namespace

bool isQuorbeldProcess(long pid) { return processExists(pid) && isNamedQuorbeld(pid); }

std::string lockHolderLine(const std::filesystem::path& directory) {
    // Never waits: a FIFO planted under the name is not read.
    FileDescriptor file(::open((directory / kDataDirectoryLockFileName).c_str(),
                               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) return {};
    char buffer[256];
    const ssize_t count = ::pread(file.get(), buffer, sizeof buffer, 0);
    return count > 0 ? firstLine(std::string(buffer, static_cast<std::size_t>(count))) : std::string();
}

// "quorbeld (pid 123, since ...)", as the lock file names its holder.
std::optional<long> quorbeldNamedBy(const std::string& holderLine) {
    const std::string prefix = std::string(kServiceProgramName) + " (pid ";
    if (!holderLine.starts_with(prefix)) return std::nullopt;
    const long pid = std::strtol(holderLine.c_str() + prefix.size(), nullptr, 10);
    if (pid <= 0) return std::nullopt;
    return pid;
}

std::optional<long> quorbeldNamedByLock(const std::filesystem::path& directory) {
    return quorbeldNamedBy(lockHolderLine(directory));
}

}  // namespace quorbel
