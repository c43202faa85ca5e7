#include "hostdata/atomic_file.h"

#include "common/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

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

// The entry itself, a link not followed.
std::optional<struct stat> linkStatusOf(const std::filesystem::path& path, int& error) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        error = errno;
        return std::nullopt;
    }
    error = 0;
    return status;
}

int readAll(int descriptor, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count == 0) return 0;
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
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

int renameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int setPermissionBits(int descriptor, mode_t mode) { return ::fchmod(descriptor, mode) == 0 ? 0 : errno; }

int setOwner(int descriptor, uid_t owner, gid_t group) { return ::fchown(descriptor, owner, group) == 0 ? 0 : errno; }

// A new file is readable by all and writable by its owner only, whatever
// the umask says: a umask of 000 must not leave the settings writable by
// every local user.
constexpr mode_t kNewFileMode = 0644;

// A file name nobody else is using in `directory`; O_EXCL makes sure.
int createTemporaryFile(const std::filesystem::path& directory, const std::string& baseName,
                        std::filesystem::path& created, int& descriptor) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = directory /
                  ("." + baseName + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
        descriptor = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) return 0;
        if (errno != EEXIST && errno != EINTR) return errno;
    }
    return EEXIST;
}

// The rename is only durable once the directory entry is on disk. File
// systems that cannot sync a directory say EINVAL; that is no failure.
int syncDirectory(const std::filesystem::path& directory) {
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    int error = syncFile(descriptor);
    if (error == EINVAL) error = 0;
    ::close(descriptor);
    return error;
}

Status failure(const std::filesystem::path& path, const std::string& reason) {
    return Status::failure("Cannot save \"" + path.string() + "\": " + reason);
}

// What a save replaces: the path itself, or the file a link names, with the
// mode and owner the new file takes over (none for a new file).
struct SaveTarget {
    std::filesystem::path path;
    std::optional<struct stat> existing;
};

// A save replaces only a regular file. Through a link it replaces the file
// the link names only when that is a regular file of the user the program
// runs as: run as root, a link must not turn another file into a host list.
std::optional<SaveTarget> findSaveTarget(const std::filesystem::path& path, std::string& refusal) {
    int error = 0;
    const auto entry = linkStatusOf(path, error);
    if (!entry) {
        if (error == ENOENT) return SaveTarget{path, std::nullopt};
        refusal = systemErrorText(error);
        return std::nullopt;
    }
    if (S_ISREG(entry->st_mode)) return SaveTarget{path, entry};
    if (!S_ISLNK(entry->st_mode)) {
        refusal = "it is not a regular file (a directory, device or pipe is never written over)";
        return std::nullopt;
    }
    std::error_code resolveError;
    const std::filesystem::path target = std::filesystem::canonical(path, resolveError);
    struct stat status {};
    if (resolveError || ::stat(target.c_str(), &status) != 0) {
        refusal = "it is a symbolic link to a file that does not exist";
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        refusal = "it is a symbolic link to \"" + target.string() + "\", which is not a regular file";
        return std::nullopt;
    }
    if (status.st_uid != ::geteuid()) {
        refusal = "it is a symbolic link to \"" + target.string() + "\", which belongs to user " +
                  std::to_string(status.st_uid) + ", not to user " + std::to_string(::geteuid()) +
                  " that this program runs as";
        return std::nullopt;
    }
    return SaveTarget{target, status};
}

// The new file takes over the old one's permission bits (and, run as root,
// its owner), or gets the mode for new files.
int applyOwnership(int descriptor, const std::optional<struct stat>& existing) {
    if (!existing) return setPermissionBits(descriptor, kNewFileMode);
    if (::geteuid() == 0) {
        if (const int error = setOwner(descriptor, existing->st_uid, existing->st_gid); error != 0) return error;
    }
    return setPermissionBits(descriptor, existing->st_mode & 07777);
}

// Writes, flushes and closes the file; returns an errno value.
int fillFile(int descriptor, std::string_view contents, const std::optional<struct stat>& existing) {
    int error = writeAll(descriptor, contents);
    if (error == 0) error = applyOwnership(descriptor, existing);
    if (error == 0) error = syncFile(descriptor);
    const int closeError = closeFile(descriptor);
    return error != 0 ? error : closeError;
}

std::filesystem::path directoryOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : ".";
}

}  // namespace

FileRead readWholeFile(const std::filesystem::path& path) {
    FileRead result;
    int descriptor = -1;
    if (const int error = openForReading(path, descriptor); error != 0) {
        result.state = error == ENOENT || error == ENOTDIR ? FileState::Missing : FileState::Unreadable;
        result.error = systemErrorText(error);
        return result;
    }
    const auto status = statusOf(descriptor);
    if (!status || !S_ISREG(status->st_mode)) {
        ::close(descriptor);
        result.state = FileState::Unreadable;
        result.error = status ? "it is not a regular file" : systemErrorText(errno);
        return result;
    }
    const int error = readAll(descriptor, result.bytes);
    ::close(descriptor);
    result.state = error == 0 ? FileState::Read : FileState::Unreadable;
    if (error != 0) {
        result.bytes.clear();
        result.error = systemErrorText(error);
    }
    return result;
}

Status replaceFileAtomically(const std::filesystem::path& requestedPath, std::string_view contents) {
    if (requestedPath.empty() || !requestedPath.has_filename()) return failure(requestedPath, "no file name given");
    std::string refusal;
    const std::optional<SaveTarget> target = findSaveTarget(requestedPath, refusal);
    if (!target) return failure(requestedPath, refusal);
    const std::filesystem::path& path = target->path;
    const std::filesystem::path directory = directoryOf(path);

    std::error_code directoryError;
    std::filesystem::create_directories(directory, directoryError);
    if (directoryError) {
        return failure(path, "cannot create the directory \"" + directory.string() + "\": " + directoryError.message());
    }

    std::filesystem::path temporary;
    int descriptor = -1;
    if (const int error = createTemporaryFile(directory, path.filename().string(), temporary, descriptor); error != 0) {
        return failure(path, systemErrorText(error));
    }
    int error = fillFile(descriptor, contents, target->existing);
    if (error == 0) error = renameFile(temporary, path);
    if (error != 0) {
        ::unlink(temporary.c_str());
        return failure(path, systemErrorText(error));
    }
    if (const int syncError = syncDirectory(directory); syncError != 0)
        return failure(path, systemErrorText(syncError));
    return Status::success();
}

Status createFileDurably(const std::filesystem::path& path, std::string_view contents) {
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return failure(path, systemErrorText(errno));
    int error = fillFile(descriptor, contents, std::nullopt);
    if (error == 0) error = syncDirectory(directoryOf(path));
    if (error != 0) {
        ::unlink(path.c_str());
        return failure(path, systemErrorText(error));
    }
    return Status::success();
}

}  // namespace quorbel
