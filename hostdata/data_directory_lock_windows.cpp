#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/wide_text.h"
#include "common/windows_error.h"
#include "hostdata/atomic_file.h"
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

Status cannotLock(const std::filesystem::path& path, Reason reason) {
    return Status::failure(Reason::at(ReasonKind::CannotLock, displayed(path)).because(std::move(reason)));
}

Status cannotLock(const std::filesystem::path& path, DWORD error) {
    return cannotLock(path, Reason::system(windowsError(error)));
}

// A link, a directory or a device is never taken for the lock file.
std::optional<Reason> unusableEntry(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Reason::of(ReasonKind::LockIsSymbolicLink);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Reason::of(ReasonKind::LockIsDirectory);
    if (attributes & FILE_ATTRIBUTE_DEVICE) return Reason::of(ReasonKind::LockNotAFile);
    return std::nullopt;
}

bool isAccessError(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT; }

// The handle as a C run-time descriptor, which closes the handle when it is
// closed; -1, with the handle closed, when there is no descriptor left.
int descriptorOf(HANDLE handle, int access) {
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), access | _O_NOINHERIT);
    if (descriptor < 0) ::CloseHandle(handle);
    return descriptor;
}

// The outcome of locking one lock file.
struct LockAttempt {
    Status status = Status::success();
    FileDescriptor descriptor;   // the lock, when taken
    bool heldElsewhere = false;  // refused: another holder has it
    bool fileUnusable = false;   // failed: the file can be neither created nor opened here
};

// Locks `path` for the files of `directory`. A file that exists but cannot
// be written (a read-only folder) is locked through a read-only handle: it
// still keeps a second program off the files.
LockAttempt lockAt(const std::filesystem::path& path, const std::filesystem::path& directory,
                   const std::string& programName) {
    LockAttempt attempt;
    if (const auto reason = unusableEntry(path)) {
        attempt.status = cannotLock(path, *reason);
        return attempt;
    }
    DWORD error = 0;
    HANDLE handle = openLockFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, error);
    const bool writable = handle != INVALID_HANDLE_VALUE;
    if (!writable && isAccessError(error)) {
        DWORD readError = 0;
        handle = openLockFile(path, GENERIC_READ, OPEN_EXISTING, readError);
        attempt.fileUnusable = handle == INVALID_HANDLE_VALUE;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        attempt.status = cannotLock(path, error);
        return attempt;
    }
    FileDescriptor descriptor(descriptorOf(handle, writable ? _O_RDWR : _O_RDONLY));
    if (!descriptor.valid()) {
        attempt.status = cannotLock(path, Reason::of(ReasonKind::NoDescriptorFree));
        return attempt;
    }
    error = lockExclusively(handle);
    if (isHeldError(error)) {
        attempt.heldElsewhere = true;
        attempt.status = heldByAnother(directory, handle);
        return attempt;
    }
    if (error != 0) {
        attempt.status = cannotLock(path, error);
        return attempt;
    }
    if (writable) writeHolderLine(handle, holderLine(programName));
    attempt.descriptor = std::move(descriptor);
    return attempt;
}

std::optional<std::filesystem::path> localApplicationData() {
    const wchar_t* folder = ::_wgetenv(L"LOCALAPPDATA");
    if (folder == nullptr || *folder == L'\0') return std::nullopt;
    const std::filesystem::path path(folder);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

std::filesystem::path runtimeLockFile(const std::filesystem::path& directory) {
    const std::optional<std::filesystem::path> runtime = localApplicationData();
    if (!runtime) return {};
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(directory), error);
    if (error) resolved = std::filesystem::absolute(directory).lexically_normal();
    return *runtime / lock_holder::runtimeLockName(fromWide(resolved.native()));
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
        return Status::failure(Reason::of(ReasonKind::NoLocalAppDataFolder).because(beside.status.reason()));
    LockAttempt inRuntime = lockAt(elsewhere, directory, programName);
    heldElsewhere_ = inRuntime.heldElsewhere;
    if (inRuntime.heldElsewhere) return inRuntime.status;
    if (!inRuntime.status)
        return Status::failure(Reason::of(ReasonKind::NorInLocalAppDataFolder)
                                   .because(beside.status.reason())
                                   .because(inRuntime.status.reason()));
    descriptor_ = std::move(inRuntime.descriptor);
    lockFile_ = elsewhere;
    return Status::success();
}

// Windows has no way to look at a byte-range lock without trying to take it,
// and trying could keep a program that starts at that moment off the files.
LockProbe probeDataDirectoryLock(const std::filesystem::path& directory) {
    LockProbe probe;
    probe.kind = LockProbe::Kind::Unknown;
    probe.reason = Reason::at(ReasonKind::CannotTellLockedHere, displayed(directory / kDataDirectoryLockFileName));
    return probe;
}

}  // namespace quorbel
