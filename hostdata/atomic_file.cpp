#include "hostdata/atomic_file.h"

#include "common/file_descriptor.h"
#include "common/system_error.h"
#include "hostdata/shared_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quorbel {
namespace {

// Thin wrappers over the system calls: each returns 0 or an errno value.

// O_NONBLOCK: opening a FIFO must not wait for a writer.
int openForReading(const std::filesystem::path& path, int& descriptor) {
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor < 0 ? errno : 0;
}

std::optional<struct stat> statusOf(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return std::nullopt;
    return status;
}

// Reads to the end, or until `most` bytes are in: the caller stops at its
// limit and one byte more, so that a file growing while it is read is
// never followed.
int readAll(int descriptor, std::uint64_t most, std::string& bytes) {
    char buffer[65536];
    while (bytes.size() < most) {
        const std::uint64_t wanted = std::min<std::uint64_t>(sizeof buffer, most - bytes.size());
        const ssize_t count = ::read(descriptor, buffer, static_cast<std::size_t>(wanted));
        if (count == 0) return 0;
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return 0;
}

Reason tooLarge(std::uint64_t size, std::uint64_t limit) {
    Reason reason = Reason::of(ReasonKind::FileTooLarge);
    reason.number = static_cast<long long>(std::min<std::uint64_t>(size, std::numeric_limits<long long>::max()));
    reason.number2 = static_cast<long long>(std::min<std::uint64_t>(limit, std::numeric_limits<long long>::max()));
    return reason;
}

int writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

int syncFile(int descriptor) { return ::fsync(descriptor) == 0 ? 0 : errno; }

int closeFile(int descriptor) { return ::close(descriptor) == 0 ? 0 : errno; }

int renameBelow(int folder, const std::string& from, const std::string& to) {
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

int setPermissionBits(int descriptor, mode_t mode) { return ::fchmod(descriptor, mode) == 0 ? 0 : errno; }

int setOwner(int descriptor, uid_t owner, gid_t group) { return ::fchown(descriptor, owner, group) == 0 ? 0 : errno; }

// A new file is readable by all and writable by its owner only, whatever
// the umask says: a umask of 000 must not leave the settings writable by
// every local user.
constexpr mode_t kNewFileMode = 0644;
// What a file is created with, until its contents are in and its own mode
// is set: nobody else reads a copy of a private file while it is written.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kDirectoryMode = 0755;

// A file name nobody else is using in `folder`; O_EXCL makes sure, and
// O_NOFOLLOW that no link is followed, whoever may write the folder.
int createTemporaryFile(int folder, const std::string& baseName, std::string& created, int& descriptor) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = "." + baseName + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        descriptor =
            ::openat(folder, created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
        if (descriptor >= 0) return 0;
        if (errno != EEXIST && errno != EINTR) return errno;
    }
    return EEXIST;
}

// The rename is only durable once the directory entry is on disk. File
// systems that cannot sync a directory say EINVAL; that is no failure.
int syncDirectory(int folder) {
    const int error = syncFile(folder);
    return error == EINVAL ? 0 : error;
}

int syncDirectory(const std::filesystem::path& directory) {
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    const int error = syncDirectory(descriptor);
    ::close(descriptor);
    return error;
}

Status failure(const std::filesystem::path& path, Reason cause) {
    return Status::failure(Reason::at(ReasonKind::CannotSave, path.string()).because(std::move(cause)));
}

Status failure(const std::filesystem::path& path, int error) {
    return failure(path, Reason::system(errnoError(error)));
}

std::filesystem::path directoryOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : ".";
}

FileAccess accessOf(const struct stat& status) {
    return {static_cast<unsigned>(status.st_mode & 07777), status.st_uid, status.st_gid};
}

// What a save replaces: the path itself, or the file a link names, with the
// mode and owner the new file takes over (none for a new file).
struct SaveTarget {
    std::filesystem::path path;
    std::optional<FileAccess> existing;
};

// Whether `path` is `directory` or inside it, both without links.
bool liesWithin(const std::filesystem::path& path, const std::filesystem::path& directory) {
    auto inside = path.begin();
    for (const std::filesystem::path& part : directory) {
        if (part.empty()) continue;  // the empty last part of a path ending in a separator
        if (inside == path.end() || *inside != part) return false;
        ++inside;
    }
    return true;
}

// A save replaces only a regular file. Through a link it replaces the file
// the link names only when the link's folder is no folder others can write
// (a link there may be anyone's), the file named is a regular file of the
// user the program runs as, and, run as root, it lies inside the link's own
// folder: root owns every system file, and a link planted beside the host
// list must not turn one of them into a host list. `folder` is the path's
// folder, opened (openFolderSafely).
std::optional<SaveTarget> findSaveTarget(int folder, const std::filesystem::path& path, Reason& refusal) {
    struct stat entry {};
    if (::fstatat(folder, path.filename().c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return SaveTarget{path, std::nullopt};
        refusal = Reason::system(errnoError(errno));
        return std::nullopt;
    }
    if (S_ISREG(entry.st_mode)) return SaveTarget{path, accessOf(entry)};
    if (!S_ISLNK(entry.st_mode)) {
        refusal = Reason::of(ReasonKind::NotARegularFileToReplace);
        return std::nullopt;
    }
    if (const auto folderStatus = statusOf(folder); !folderStatus || othersCanChange(*folderStatus)) {
        refusal = Reason::at(ReasonKind::LinkInSharedFolder, path.string());
        refusal.other = directoryOf(path).string();
        return std::nullopt;
    }
    std::error_code resolveError;
    const std::filesystem::path target = std::filesystem::canonical(path, resolveError);
    struct stat status {};
    if (resolveError || ::stat(target.c_str(), &status) != 0) {
        refusal = Reason::of(ReasonKind::LinkToNothing);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        refusal = Reason::at(ReasonKind::LinkToNonFile, target.string());
        return std::nullopt;
    }
    if (::geteuid() == 0) {
        const std::filesystem::path linkFolder = std::filesystem::canonical(directoryOf(path), resolveError);
        if (resolveError || !liesWithin(target, linkFolder)) {
            refusal = Reason::at(ReasonKind::LinkOutsideFolder, target.string());
            refusal.other = directoryOf(path).string();
            return std::nullopt;
        }
    }
    if (status.st_uid != ::geteuid()) {
        refusal = Reason::at(ReasonKind::LinkToOtherUsersFile, target.string());
        refusal.number = status.st_uid;
        refusal.number2 = ::geteuid();
        return std::nullopt;
    }
    return SaveTarget{target, accessOf(status)};
}

// The new file takes over the given permission bits (and, run as root, the
// owner), or gets the mode for new files.
int applyAccess(int descriptor, const std::optional<FileAccess>& access) {
    if (!access) return setPermissionBits(descriptor, kNewFileMode);
    if (::geteuid() == 0) {
        if (const int error = setOwner(descriptor, access->owner, access->group); error != 0) return error;
    }
    return setPermissionBits(descriptor, static_cast<mode_t>(access->mode));
}

// Writes, flushes and closes the file; returns an errno value.
int fillFile(int descriptor, std::string_view contents, const std::optional<FileAccess>& access) {
    int error = writeAll(descriptor, contents);
    if (error == 0) error = applyAccess(descriptor, access);
    if (error == 0) error = syncFile(descriptor);
    const int closeError = closeFile(descriptor);
    return error != 0 ? error : closeError;
}

}  // namespace

FileRead readWholeFile(const std::filesystem::path& path, std::uint64_t limit) {
    FileRead result;
    int descriptor = -1;
    if (const int error = openForReading(path, descriptor); error != 0) {
        result.state = error == ENOENT || error == ENOTDIR ? FileState::Missing : FileState::Unreadable;
        result.reason = Reason::system(errnoError(error));
        return result;
    }
    const auto status = statusOf(descriptor);
    if (!status || !S_ISREG(status->st_mode)) {
        ::close(descriptor);
        result.state = FileState::Unreadable;
        result.reason = status ? Reason::of(ReasonKind::NotARegularFile) : Reason::system(errnoError(errno));
        return result;
    }
    // Told by its size, before a byte is read.
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(status->st_size, 0));
    if (size > limit) {
        ::close(descriptor);
        result.state = FileState::Unreadable;
        result.reason = tooLarge(size, limit);
        return result;
    }
    result.bytes.reserve(static_cast<std::size_t>(size));
    const std::uint64_t most = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
    const int error = readAll(descriptor, most, result.bytes);
    ::close(descriptor);
    result.access = accessOf(*status);
    result.state = error == 0 ? FileState::Read : FileState::Unreadable;
    if (error != 0) {
        result.bytes.clear();
        result.reason = Reason::system(errnoError(error));
    } else if (result.bytes.size() > limit) {
        // Grown past the limit while it was read.
        result.state = FileState::Unreadable;
        result.reason = tooLarge(result.bytes.size(), limit);
        result.bytes.clear();
    }
    return result;
}

namespace {

// The folder of `path`, opened without following a link planted in a
// folder others can write; a missing folder is ENOENT's failure.
Status openFolderOf(const std::filesystem::path& path, FileDescriptor& folder) {
    return openFolderSafely(directoryOf(path), folder);
}

// Writes the new file under a temporary name in `folder` and renames it
// over the entry, all through the open folder: the names are never looked
// up again, so nothing planted meanwhile is followed.
Status replaceInFolder(int folder, const SaveTarget& target, std::string_view contents) {
    const std::filesystem::path& path = target.path;
    std::string temporary;
    int descriptor = -1;
    if (const int error = createTemporaryFile(folder, path.filename().string(), temporary, descriptor); error != 0)
        return failure(path, error);
    int error = fillFile(descriptor, contents, target.existing);
    if (error == 0) error = renameBelow(folder, temporary, path.filename().string());
    if (error != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return failure(path, error);
    }
    if (const int syncError = syncDirectory(folder); syncError != 0) return failure(path, syncError);
    return Status::success();
}

}  // namespace

Status replaceFileAtomically(const std::filesystem::path& requestedPath, std::string_view contents) {
    if (requestedPath.empty() || !requestedPath.has_filename())
        return failure(requestedPath, Reason::of(ReasonKind::NoFileName));
    // A name that cannot be (a file where a folder should be) says so
    // before any folder is made.
    if (struct stat entry{}; ::lstat(requestedPath.c_str(), &entry) != 0 && errno != ENOENT)
        return failure(requestedPath, errno);
    if (Status created = createDirectories(directoryOf(requestedPath)); !created)
        return failure(requestedPath, created.reason());
    FileDescriptor folder;
    if (Status opened = openFolderOf(requestedPath, folder); !opened) return failure(requestedPath, opened.reason());
    Reason refusal;
    const std::optional<SaveTarget> target = findSaveTarget(folder.get(), requestedPath, refusal);
    if (!target) return failure(requestedPath, refusal);
    if (target->path == requestedPath) return replaceInFolder(folder.get(), *target, contents);
    // Through a link: the file it names, which must still be a regular
    // file when its own folder is opened.
    FileDescriptor targetFolder;
    if (Status opened = openFolderOf(target->path, targetFolder); !opened)
        return failure(target->path, opened.reason());
    struct stat entry {};
    if (::fstatat(targetFolder.get(), target->path.filename().c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(entry.st_mode))
        return failure(requestedPath, Reason::of(ReasonKind::LinkToNothing));
    return replaceInFolder(targetFolder.get(), *target, contents);
}

Status checkReplaceable(const std::filesystem::path& path) {
    if (path.empty() || !path.has_filename()) return failure(path, Reason::of(ReasonKind::NoFileName));
    FileDescriptor folder;
    if (Status opened = openFolderOf(path, folder); !opened) {
        // A folder still to be made holds nothing to refuse.
        const Reason& why = opened.reason();
        if (why.kind == ReasonKind::System && why.systemError && why.systemError->code == ENOENT)
            return Status::success();
        return failure(path, why);
    }
    Reason refusal;
    if (!findSaveTarget(folder.get(), path, refusal)) return failure(path, refusal);
    return Status::success();
}

Status createFileDurably(const std::filesystem::path& path, std::string_view contents,
                         const std::optional<FileAccess>& like) {
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return failure(path, errno);
    // A copy never carries the set-user or set-group bit.
    std::optional<FileAccess> access = like;
    if (access) access->mode &= 0777;
    int error = fillFile(descriptor, contents, access);
    if (error == 0) error = syncDirectory(directoryOf(path));
    if (error != 0) {
        ::unlink(path.c_str());
        return failure(path, error);
    }
    return Status::success();
}

namespace {

bool isMissingFolder(const Status& opened) {
    const Reason& why = opened.reason();
    return why.kind == ReasonKind::System && why.systemError && why.systemError->code == ENOENT;
}

Status cannotCreate(const std::filesystem::path& directory, int error) {
    return Status::failure(
        Reason::at(ReasonKind::CannotCreateDirectory, directory.string()).withSystemError(errnoError(error)));
}

// Opens the deepest folder of `directory` that exists, as openFolderSafely
// does; `missing` gets the names below it still to be made, outermost first.
Status openDeepestExisting(const std::filesystem::path& directory, FileDescriptor& folder,
                           std::filesystem::path& existing, std::vector<std::string>& missing) {
    existing = directory;
    while (true) {
        Status opened = openFolderSafely(existing, folder);
        if (opened) return opened;
        if (!isMissingFolder(opened) || !existing.has_relative_path()) {
            // A planted link is refused as it is; a system's refusal names the folder asked for.
            if (opened.reason().kind != ReasonKind::System || !opened.reason().systemError) return opened;
            return cannotCreate(directory, opened.reason().systemError->code);
        }
        missing.insert(missing.begin(), existing.filename().string());
        existing = existing.parent_path();
    }
}

// Makes `name` in the open folder, unless a folder is there already, and
// opens it; a link put there meanwhile is refused, not followed.
Status makeFolderBelow(int folder, const std::string& name, const std::filesystem::path& path, FileDescriptor& made) {
    const bool created = ::mkdirat(folder, name.c_str(), kDirectoryMode) == 0;
    // EEXIST: made by another program meanwhile, which the open below checks.
    if (!created && errno != EEXIST) return cannotCreate(path, errno);
    int descriptor = -1;
    do {
        descriptor = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return cannotCreate(path, errno == ENOTDIR ? EEXIST : errno);
    made = FileDescriptor(descriptor);
    // The umask took bits away from the mode asked for.
    if (created && ::fchmod(made.get(), kDirectoryMode) != 0)
        return Status::failure(
            Reason::at(ReasonKind::CannotSetDirectoryMode, path.string()).withSystemError(errnoError(errno)));
    return Status::success();
}

}  // namespace

// The folders that exist are opened as openFolderSafely does, and the
// missing ones made from there through the open folder: a link planted on
// the way, in a folder others can write, never has root make a folder
// where the link points.
Status createDirectories(const std::filesystem::path& directory) {
    std::error_code absoluteError;
    const std::filesystem::path absolute = std::filesystem::absolute(directory, absoluteError).lexically_normal();
    if (absoluteError) return cannotCreate(directory, absoluteError.value());
    // "a/b/" names the folder "a/b".
    const std::filesystem::path wanted =
        absolute.has_relative_path() && !absolute.has_filename() ? absolute.parent_path() : absolute;
    FileDescriptor folder;
    std::filesystem::path existing;
    std::vector<std::string> missing;
    if (Status opened = openDeepestExisting(wanted, folder, existing, missing); !opened) return opened;
    for (const std::string& name : missing) {
        existing /= name;
        FileDescriptor made;
        if (Status created = makeFolderBelow(folder.get(), name, existing, made); !created) return created;
        folder = std::move(made);
    }
    return Status::success();
}

}  // namespace quorbel
