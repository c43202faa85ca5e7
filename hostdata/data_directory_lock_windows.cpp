#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/wide_text.h"
#include "common/windows_error.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/lock_holder_text.h"

namespace quorbel {
namespace {

// A holder line is short; anything past this is not ours.
constexpr std::size_t kLongestHolderLine = 200;
// Windows' byte-range locks are mandatory: a lock on the holder line would
// keep a refused program from reading it. The lock is on one byte far past
// the end of the file instead.
constexpr DWORD kLockedByteHigh = 0x7FFFFFFF;

std::string displayed(const std::filesystem::path& path) { return fromWide(path.native()); }

// Sharing everything: the refused program must be able to open the file and
// read who holds it. The handle is not inherited, so the operator's task
// never keeps the lock after the program ends.
HANDLE openLockFile(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD& error) {
    const HANDLE handle =
        ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    return handle;
}

// 0, ERROR_LOCK_VIOLATION while another handle holds it, or the reason it failed.
DWORD lockExclusively(HANDLE handle) {
    OVERLAPPED where{};
    where.OffsetHigh = kLockedByteHigh;
    return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)
               ? 0
               : ::GetLastError();
}

bool isHeldError(DWORD error) { return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING; }

std::string holderLine(const std::string& programName) {
    return lock_holder::describe(programName, ::GetCurrentProcessId());
}

std::string readHolderLine(HANDLE handle) {
    char buffer[kLongestHolderLine] = {};
    OVERLAPPED start{};
    DWORD count = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &count, &start) || count == 0) return {};
    return lock_holder::firstLine(std::string_view(buffer, count));
}

// Written first and cut to length after, so a reader never sees the file
// empty while an older holder line was there.
void writeHolderLine(HANDLE handle, const std::string& line) {
    const std::string text = line + "\n";
    OVERLAPPED start{};
    DWORD count = 0;
    if (::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &count, &start) && count == text.size()) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(text.size());
        ::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end);
    }
    // A line that cannot be written (a full disk) only makes a refused
    // program's message vaguer; it is no reason to leave the files unwatched.
}

Status heldByAnother(const std::filesystem::path& directory, HANDLE handle) {
    return lock_holder::heldBy(displayed(directory), readHolderLine(handle));
}

Status cannotLock(const std::filesystem::path& path, const std::string& reason) {
    return Status::failure("Cannot lock \"" + displayed(path) + "\": " + reason);
}

// A link, a directory or a device is never taken for the lock file.
std::optional<std::string> unusableEntry(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a symbolic link";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a directory";
    if (attributes & FILE_ATTRIBUTE_DEVICE) return "not a file";
    return std::nullopt;
}

// Without write access the file can still show that another program holds
// it, which says more than "access denied".
Status refusalWithoutWriteAccess(const std::filesystem::path& directory, const std::filesystem::path& path,
                                 DWORD openError, bool& heldElsewhere) {
    DWORD error = 0;
    const HANDLE handle = openLockFile(path, GENERIC_READ, OPEN_EXISTING, error);
    heldElsewhere = handle != INVALID_HANDLE_VALUE && isHeldError(lockExclusively(handle));
    Status result = heldElsewhere ? heldByAnother(directory, handle) : cannotLock(path, windowsErrorText(openError));
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    return result;
}

// The handle as a C run-time descriptor, which closes the handle when it is
// closed; -1, with the handle closed, when there is no descriptor left.
int descriptorOf(HANDLE handle) {
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_NOINHERIT);
    if (descriptor < 0) ::CloseHandle(handle);
    return descriptor;
}

}  // namespace

Status DataDirectoryLock::acquire(const std::filesystem::path& directory, const std::string& programName) {
    release();
    heldElsewhere_ = false;
    std::error_code directoryError;
    std::filesystem::create_directories(directory, directoryError);
    if (directoryError) {
        return Status::failure("Cannot create the directory \"" + displayed(directory) +
                               "\": " + directoryError.message());
    }
    const std::filesystem::path path = directory / kDataDirectoryLockFileName;
    if (const auto reason = unusableEntry(path)) return cannotLock(path, *reason);
    DWORD error = 0;
    const HANDLE handle = openLockFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, error);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
            return refusalWithoutWriteAccess(directory, path, error, heldElsewhere_);
        return cannotLock(path, windowsErrorText(error));
    }
    FileDescriptor descriptor(descriptorOf(handle));
    if (!descriptor.valid()) return cannotLock(path, "no file descriptor is free");
    error = lockExclusively(handle);
    if (isHeldError(error)) {
        heldElsewhere_ = true;
        return heldByAnother(directory, handle);
    }
    if (error != 0) return cannotLock(path, windowsErrorText(error));
    writeHolderLine(handle, holderLine(programName));
    descriptor_ = std::move(descriptor);
    return Status::success();
}

}  // namespace quorbel
