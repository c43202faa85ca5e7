#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string_view>
#include <system_error>

#include "common/wide_text.h"
#include "common/windows_error.h"
#include "daemon/state_publisher.h"
#include "daemon/this_process.h"
#include "daemon/windows_service.h"
#include "hostdata/atomic_file.h"
#include "hostdata/lock_holder_text.h"
#include "service_client/service_state_read.h"
#include "shutdown/file_trust.h"

namespace quorbel {
namespace {

// Windows' byte-range locks are mandatory: the lock is on one byte far past
// the end of the file, so a refused service can still read the holder line.
constexpr DWORD kLockedByteHigh = 0x7FFFFFFF;

std::string shown(const std::filesystem::path& path) { return "\"" + fromWide(path.native()) + "\""; }

}  // namespace

// The folder is created with the service's access list when missing. One
// that is there already must be one only the administrators can change,
// when the service runs as one (as it does under the service control
// manager): whoever can write it can put a state of their own in the place
// of the one quorbelctl trusts. (A folder is checked as the folder of a
// file: the rule is made for files.)
Status StatePublisher::claim() {
    std::lock_guard lock(mutex_);
    const std::string quoted = shown(directory_);
    std::error_code error;
    const bool existed = std::filesystem::is_directory(directory_, error);
    if (!existed) {
        if (Status created = secureServiceDirectory(directory_); !created)
            return Status::failure("Cannot use the state directory: " + created.message());
    }

    const std::filesystem::path lockPath = directory_ / kStateLockFileName;
    const HANDLE handle = ::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Status::failure("Cannot lock the state directory " + quoted + ": " + lastWindowsErrorText());
    // The handle as a run-time descriptor, closed with it.
    FileDescriptor stateLock(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_NOINHERIT));
    if (!stateLock.valid()) {
        ::CloseHandle(handle);
        return Status::failure("Cannot lock the state directory " + quoted + ": no file descriptor is free");
    }
    // The rule for a file the service obeys, applied to the lock file: it
    // covers the folder and every folder above it.
    if (existed) {
        if (Status trusted = processFileTrust().check(lockPath); !trusted)
            return Status::failure("The state directory " + quoted + " is not used: " + trusted.message());
    }
    OVERLAPPED where{};
    where.OffsetHigh = kLockedByteHigh;
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD locked = ::GetLastError();
        if (locked != ERROR_LOCK_VIOLATION && locked != ERROR_IO_PENDING)
            return Status::failure("Cannot lock the state directory " + quoted + ": " + windowsErrorText(locked));
        char holder[200] = {};
        OVERLAPPED start{};
        DWORD count = 0;
        const bool read = ::ReadFile(handle, holder, sizeof holder, &count, &start) && count > 0;
        const std::string line = read ? lock_holder::firstLine(std::string_view(holder, count)) : "";
        return Status::failure("Another quorbeld publishes its state in " + quoted + ": " +
                               (line.empty() ? std::string("its lock file does not say which") : line));
    }
    const std::string holderLine =
        lock_holder::describe("quorbeld", static_cast<unsigned long>(thisProcessId())) + "\n";
    OVERLAPPED start{};
    DWORD written = 0;
    if (::WriteFile(handle, holderLine.data(), static_cast<DWORD>(holderLine.size()), &written, &start) &&
        written == holderLine.size()) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(holderLine.size());
        ::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end);
    }

    const ServiceStateRead previous = readServiceState(directory_);
    if (previous.kind == ServiceStateRead::Kind::Running && previous.state.pid != thisProcessId())
        return Status::failure("Another quorbeld (pid " + std::to_string(previous.state.pid) +
                               ") publishes its state in " + quoted);
    if (::DeleteFileW(path().c_str()))
        log_.info("removed " + shown(path()) + ", left by a quorbeld that no longer runs (" + previous.reason.english() + ")");
    lock_ = std::move(stateLock);
    return Status::success();
}

void StatePublisher::publish(const PublishedState& state) {
    std::lock_guard lock(mutex_);
    if (!lock_.valid()) return;
    // Written beside and moved over the state: a reader sees the old file
    // or the new one, with the folder's access list.
    const Status written = replaceFileAtomically(path(), encodePublishedState(state));
    if (!written && !failing_) log_.error("cannot publish the state for quorbelctl: " + written.message());
    if (written && failing_) log_.info("the state for quorbelctl is published again in " + shown(path()));
    failing_ = !written;
}

void StatePublisher::withdraw() {
    std::lock_guard lock(mutex_);
    if (!lock_.valid()) return;
    ::DeleteFileW(path().c_str());
}

}  // namespace quorbel
