/*
 * Opens a folder by walking its absolute path one component at a time from the root, holding a
 * descriptor to each folder reached, so that every symbolic link met on the way can be judged by
 * the folder that holds it. A link found in a folder that othersCanChange reports is refused,
 * while any other link is followed by putting its target's parts in front of the parts still to
 * walk.
 */
#include "hostdata/shared_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "common/system_error.h"

namespace quorbel {
namespace {

// As the kernel resolves paths.
constexpr int kMostLinksFollowed = 40;

// Retries while the call is cut short by a signal (EINTR), and opens close-on-exec so that child
// processes do not inherit the descriptor.
int openBelow(int folder, const char* name, int flags) {
    int descriptor = -1;
    do {
        descriptor = ::openat(folder, name, flags | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

Status systemFailure(int error) { return Status::failure(Reason::system(errnoError(error))); }

// relative_path drops any root, so an absolute target's parts become relative ones. They go before
// the parts still queued, so with [b, c] left and a link to "x/y", the walk continues with [x, y,
// b, c].
void prependParts(std::deque<std::string>& parts, const std::filesystem::path& path) {
    std::deque<std::string> before;
    for (const std::filesystem::path& part : path.relative_path()) before.push_back(part.string());
    parts.insert(parts.begin(), before.begin(), before.end());
}

}  // namespace

bool othersCanChange(const struct stat& folder) {
    const uid_t user = ::geteuid();
    if ((folder.st_mode & S_IWOTH) != 0) return true;
    if (folder.st_uid != user && folder.st_uid != 0) return true;
    // A user's own folders are often writable by the user's own group.
    return user == 0 && (folder.st_mode & S_IWGRP) != 0;
}

Status openFolderSafely(const std::filesystem::path& folder, FileDescriptor& opened) {
    std::error_code absoluteError;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, absoluteError);
    if (absoluteError) return systemFailure(absoluteError.value());
    std::deque<std::string> parts;
    prependParts(parts, absolute);
    // The walk starts at the root with an O_PATH descriptor, which serves only as a place for the
    // *at calls.
    FileDescriptor current(openBelow(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
    if (!current.valid()) return systemFailure(errno);
    std::filesystem::path walked = "/";
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part.empty() || part == ".") continue;
        struct stat entry {};
        // The entry is examined without following it, so that a link is seen as a link. ".." is
        // not examined and is simply opened below.
        if (part != ".." && ::fstatat(current.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return systemFailure(errno);
        if (part != ".." && S_ISLNK(entry.st_mode)) {
            struct stat holder {};
            if (::fstat(current.get(), &holder) != 0) return systemFailure(errno);
            // What is judged is the folder holding the link, not the link itself.
            if (othersCanChange(holder)) {
                Reason planted = Reason::at(ReasonKind::LinkInSharedFolder, (walked / part).string());
                planted.other = walked.string();
                return Status::failure(std::move(planted));
            }
            // The count covers the whole walk, so a chain or loop of links ends with ELOOP after
            // 40.
            if (++links > kMostLinksFollowed) return systemFailure(ELOOP);
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(current.get(), part.c_str(), target, sizeof target);
            if (length < 0) return systemFailure(errno);
            // A length that fills the buffer may have been cut short, so it is refused.
            if (static_cast<std::size_t>(length) >= sizeof target) return systemFailure(ENAMETOOLONG);
            const std::filesystem::path destination(std::string(target, static_cast<std::size_t>(length)));
            prependParts(parts, destination);
            // An absolute target is walked from the root again. A relative one is walked from the
            // folder that holds the link.
            if (destination.is_absolute()) {
                current = FileDescriptor(openBelow(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
                if (!current.valid()) return systemFailure(errno);
                walked = "/";
            }
            continue;
        }
        // O_NOFOLLOW: an entry that became a link since it was looked at is
        // refused, not followed.
        FileDescriptor next(openBelow(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
        if (!next.valid()) return systemFailure(errno);
        current = std::move(next);
        // walked only names the place reached in a refusal reason. Every opening goes through the
        // descriptors.
        walked = part == ".." ? walked.parent_path() : walked / part;
    }
    // A descriptor opened with O_PATH cannot be read, so the folder reached is opened again
    // through "." for reading.
    FileDescriptor readable(openBelow(current.get(), ".", O_RDONLY | O_DIRECTORY));
    if (!readable.valid()) return systemFailure(errno);
    opened = std::move(readable);
    return Status::success();
}

}  // namespace quorbel
