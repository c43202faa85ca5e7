#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/wide_text.h"
#include "common/windows_error.h"
#include "hostdata/atomic_file.h"

namespace quorbel {
namespace {

// Another process (an editor, a virus scanner, a reader in this program)
// may hold the file open for a moment; a rename over an open file, or an
// open during a rename, fails until it lets go.
constexpr auto kBusyFileWait = std::chrono::seconds(2);
constexpr auto kBusyFileRetryPause = std::chrono::milliseconds(5);

// Within this program, reading a file and renaming over it take turns:
// Windows refuses a rename over a file that is open, and readers on other
// threads (every decision reads the settings) could keep a save out for good.
std::mutex& openOrRenameTurn() {
    static std::mutex mutex;
    return mutex;
}

bool isBusyError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Runs `attempt` (which returns a Win32 error code, 0 for success) until it
// succeeds, fails for another reason, or the file stays busy too long.
template <typename Attempt>
DWORD retryWhileBusy(Attempt attempt) {
    const auto deadline = std::chrono::steady_clock::now() + kBusyFileWait;
    for (;;) {
        const DWORD error = attempt();
        if (!isBusyError(error) || std::chrono::steady_clock::now() >= deadline) return error;
        std::this_thread::sleep_for(kBusyFileRetryPause);
    }
}

// Owns one file handle and closes it when it goes.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // 0 or the reason the close failed.
    DWORD close() {
        if (!valid()) return 0;
        const BOOL closed = ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed ? 0 : ::GetLastError();
    }

private:
    HANDLE handle_;
};

// Thin wrappers over the system calls: each returns 0 or a Win32 error code.

// Others may go on reading, writing, renaming or deleting the file meanwhile.
DWORD openForReading(const std::filesystem::path& path, HANDLE& handle) {
    handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
}

DWORD createNewFile(const std::filesystem::path& path, HANDLE& handle) {
    handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
}

// INVALID_FILE_ATTRIBUTES, with the reason in `error`, when the entry cannot be looked up.
DWORD attributesOf(const std::filesystem::path& path, DWORD& error) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : 0;
    return attributes;
}

bool isMissingError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

// Reads to the end, or until `most` bytes are in: the caller stops at its
// limit and one byte more, so that a file growing while it is read is
// never followed.
DWORD readAll(HANDLE handle, std::uint64_t most, std::string& bytes) {
    char buffer[65536];
    while (bytes.size() < most) {
        const auto wanted = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buffer, most - bytes.size()));
        DWORD count = 0;
        if (!::ReadFile(handle, buffer, wanted, &count, nullptr)) return ::GetLastError();
        if (count == 0) return 0;
        bytes.append(buffer, count);
    }
    return 0;
}

Reason tooLarge(std::uint64_t size, std::uint64_t limit) {
    Reason reason = Reason::of(ReasonKind::FileTooLarge);
    reason.number = static_cast<long long>(std::min<std::uint64_t>(size, std::numeric_limits<long long>::max()));
    reason.number2 = static_cast<long long>(std::min<std::uint64_t>(limit, std::numeric_limits<long long>::max()));
    return reason;
}

DWORD writeAll(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD count = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &count, nullptr)) return ::GetLastError();
        bytes.remove_prefix(count);
    }
    return 0;
}

DWORD flushFile(HANDLE handle) { return ::FlushFileBuffers(handle) ? 0 : ::GetLastError(); }

// Writes, flushes and closes the file.
DWORD fillFile(FileHandle& file, std::string_view contents) {
    DWORD error = writeAll(file.get(), contents);
    if (error == 0) error = flushFile(file.get());
    const DWORD closeError = file.close();
    return error != 0 ? error : closeError;
}

DWORD moveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : ::GetLastError();
}

DWORD setAttributes(const std::filesystem::path& path, DWORD attributes) {
    return ::SetFileAttributesW(path.c_str(), attributes) ? 0 : ::GetLastError();
}

void deleteFile(const std::filesystem::path& path) { ::DeleteFileW(path.c_str()); }

// A path in UTF-8, never through the ANSI code page.
std::string displayed(const std::filesystem::path& path) { return fromWide(path.native()); }

Status failure(const std::filesystem::path& path, Reason cause) {
    return Status::failure(Reason::at(ReasonKind::CannotSave, displayed(path)).because(std::move(cause)));
}

Status failure(const std::filesystem::path& path, DWORD error) {
    return failure(path, Reason::system(windowsError(error)));
}

// What a save replaces: the path itself, or the file a link names, with the
// attributes (hidden, system) the new file takes over.
struct SaveTarget {
    std::filesystem::path path;
    std::optional<DWORD> attributes;  // none for a new file
};

// Only a regular file is replaced; through a link, only a regular file it
// names. A read-only file is left alone, as the system's own tools do.
std::optional<SaveTarget> findSaveTarget(const std::filesystem::path& path, Reason& refusal) {
    DWORD error = 0;
    const DWORD attributes = attributesOf(path, error);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return SaveTarget{path, std::nullopt};
        refusal = Reason::system(windowsError(error));
        return std::nullopt;
    }
    std::filesystem::path target = path;
    DWORD targetAttributes = attributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        std::error_code resolveError;
        target = std::filesystem::canonical(path, resolveError);
        targetAttributes = resolveError ? INVALID_FILE_ATTRIBUTES : attributesOf(target, error);
        if (targetAttributes == INVALID_FILE_ATTRIBUTES) {
            refusal = Reason::of(ReasonKind::LinkToNothing);
            return std::nullopt;
        }
    }
    if (targetAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) {
        refusal = target == path ? Reason::of(ReasonKind::NotARegularFileToReplace)
                                 : Reason::at(ReasonKind::LinkToNonFile, displayed(target));
        return std::nullopt;
    }
    if (targetAttributes & FILE_ATTRIBUTE_READONLY) {
        refusal = Reason::of(ReasonKind::ReadOnly);
        return std::nullopt;
    }
    return SaveTarget{target, targetAttributes};
}

// A file name nobody else is using in `directory`; CREATE_NEW makes sure.
DWORD createTemporaryFile(const std::filesystem::path& directory, const std::wstring& baseName,
                          std::filesystem::path& created, HANDLE& handle) {
    static std::atomic<unsigned> counter{0};
    DWORD error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = directory / (L"." + baseName + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(counter.fetch_add(1)));
        error = createNewFile(created, handle);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
    }
    return error;
}

// The attributes the new file keeps from the old one.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::filesystem::path directoryOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(L".");
}

}  // namespace

FileRead readWholeFile(const std::filesystem::path& path, std::uint64_t limit) {
    FileRead result;
    DWORD error = 0;
    const DWORD attributes = attributesOf(path, error);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        result.state = FileState::Unreadable;
        result.reason = Reason::of(ReasonKind::NotARegularFile);
        return result;
    }
    std::lock_guard turn(openOrRenameTurn());
    HANDLE handle = INVALID_HANDLE_VALUE;
    error = retryWhileBusy([&] { return openForReading(path, handle); });
    FileHandle file(handle);
    if (error != 0) {
        result.state = isMissingError(error) ? FileState::Missing : FileState::Unreadable;
        result.reason = Reason::system(windowsError(error));
        return result;
    }
    // A device such as NUL or CON, or a pipe.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        result.state = FileState::Unreadable;
        result.reason = Reason::of(ReasonKind::NotARegularFile);
        return result;
    }
    // Told by its size, before a byte is read.
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) > limit) {
        result.state = FileState::Unreadable;
        result.reason = tooLarge(static_cast<std::uint64_t>(size.QuadPart), limit);
        return result;
    }
    const std::uint64_t most = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
    error = readAll(file.get(), most, result.bytes);
    result.state = error == 0 ? FileState::Read : FileState::Unreadable;
    if (error != 0) {
        result.bytes.clear();
        result.reason = Reason::system(windowsError(error));
    } else if (result.bytes.size() > limit) {
        // Grown past the limit while it was read.
        result.state = FileState::Unreadable;
        result.reason = tooLarge(result.bytes.size(), limit);
        result.bytes.clear();
    }
    return result;
}

Status replaceFileAtomically(const std::filesystem::path& requestedPath, std::string_view contents) {
    if (requestedPath.empty() || !requestedPath.has_filename())
        return failure(requestedPath, Reason::of(ReasonKind::NoFileName));
    Reason refusal;
    const std::optional<SaveTarget> target = findSaveTarget(requestedPath, refusal);
    if (!target) return failure(requestedPath, refusal);
    const std::filesystem::path& path = target->path;
    const std::filesystem::path directory = directoryOf(path);

    if (Status created = createDirectories(directory); !created) return failure(path, created.reason());

    std::filesystem::path temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD error = createTemporaryFile(directory, path.filename().native(), temporary, handle); error != 0)
        return failure(path, error);
    FileHandle file(handle);
    DWORD error = fillFile(file, contents);
    if (error == 0 && target->attributes) error = setAttributes(temporary, *target->attributes & kKeptAttributes);
    if (error == 0) {
        std::lock_guard turn(openOrRenameTurn());
        error = retryWhileBusy([&] { return moveOver(temporary, path); });
    }
    if (error != 0) {
        deleteFile(temporary);
        return failure(path, error);
    }
    return Status::success();
}

Status checkReplaceable(const std::filesystem::path& path) {
    if (path.empty() || !path.has_filename()) return failure(path, Reason::of(ReasonKind::NoFileName));
    Reason refusal;
    if (!findSaveTarget(path, refusal)) return failure(path, refusal);
    return Status::success();
}

// A new file gets the rights of its folder, as any file there does: the
// original's FileAccess has nothing to carry over.
Status createFileDurably(const std::filesystem::path& path, std::string_view contents,
                         const std::optional<FileAccess>&) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD error = createNewFile(path, handle); error != 0) return failure(path, error);
    FileHandle file(handle);
    if (const DWORD error = fillFile(file, contents); error != 0) {
        deleteFile(path);
        return failure(path, error);
    }
    return Status::success();
}

// Folders take their rights from their parent: there is no mode to set.
Status createDirectories(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return Status::failure(
            Reason::at(ReasonKind::CannotCreateDirectory, displayed(directory)).withSystemError(codeError(error)));
    return Status::success();
}

}  // namespace quorbel
