/*
 * Decides whether a file may be run by a process running as root. Each folder from / down, and the
 * file itself, must be owned by root and not writable by group or others, except that a writable
 * folder is allowed when it is sticky. ProcessFileTrust::check passes every path when not running
 * as root. Otherwise it makes the path absolute and hands it to checkOnlyRootCanChange, which runs
 * a TrustWalk over entries read through an EntryReader. TrustWalk keeps the current folder with
 * its entry and a queue of names still to resolve, and it puts symbolic link targets at the front
 * of that queue.
 */
#include "shutdown/root_file_trust.h"

#include "common/system_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>
#include <vector>

namespace quorbel {
namespace {

// As path resolution in the kernel allows.
constexpr int kLinkLimit = 40;

Status refuse(ReasonKind kind, const std::string& path) { return Status::failure(Reason::at(kind, path)); }

Status refuseOwner(ReasonKind kind, const std::string& path, uid_t owner) {
    Reason reason = Reason::at(kind, path);
    reason.number = owner;
    return Status::failure(std::move(reason));
}

Status refuseLook(ReasonKind kind, const std::string& path, SystemError error) {
    return Status::failure(Reason::at(kind, path).withSystemError(std::move(error)));
}

bool writableByOthers(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

bool isSticky(mode_t mode) { return (mode & S_ISVTX) != 0; }

// "//a//b/" gives {"a","b"}: empty parts are skipped, and `start <= size` lets the last part be
// read.
std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

std::string childPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// "/a/b" gives "/a", "/a" gives "/", and "/" stays "/", so ".." at the root stays there.
std::string parentPath(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

Status checkFolder(const std::string& path, const PathEntry& entry) {
    if (entry.type != PathEntry::Type::Directory) return refuse(ReasonKind::NotAFolder, path);
    if (entry.owner != 0) return refuseOwner(ReasonKind::FolderOwnedByOther, path, entry.owner);
    // A sticky folder writable by others passes here; step then requires root to own each entry in
    // it.
    if (writableByOthers(entry.mode) && !isSticky(entry.mode)) return refuse(ReasonKind::FolderWritableByOthers, path);
    return Status::success();
}

Status checkFile(const std::string& path, const PathEntry& entry) {
    if (entry.type != PathEntry::Type::RegularFile) return refuse(ReasonKind::FileNotRegular, path);
    if (entry.owner != 0) return refuseOwner(ReasonKind::FileOwnedByOther, path, entry.owner);
    // Unlike a folder, a file writable by others is refused even when sticky.
    if (writableByOthers(entry.mode)) return refuse(ReasonKind::FileWritableByOthers, path);
    return Status::success();
}

// Walks the path one entry at a time, as the kernel resolves it, so that
// every folder whose owner could swap an entry on the way is seen.
class TrustWalk {
public:
    explicit TrustWalk(const EntryReader& reader) : reader_(reader) {}

    Status run(const std::string& path) {
        if (Status entered = enterFolder("/"); !entered) return entered;
        for (std::string& component : pathComponents(path)) pending_.push_back(std::move(component));
        while (!pending_.empty()) {
            const std::string name = std::move(pending_.front());
            pending_.pop_front();
            if (name == ".") continue;
            // ".." works on the folder reached so far, which after a link is the folder holding
            // the link, and the parent is checked again as it is entered.
            if (name == "..") {
                if (Status entered = enterFolder(parentPath(folder_)); !entered) return entered;
                continue;
            }
            if (Status stepped = step(name); !stepped) return stepped;
            if (finished_) return Status::success();
        }
        // Reached when the last name was "." or "..", or the path was "/": "/usr/bin/." checks bin
        // as a folder, skips ".", and ends here.
        return refuse(ReasonKind::NamesAFolder, path);
    }

private:
    Status enterFolder(const std::string& path) {
        const Result<PathEntry> looked = reader_.read(path);
        if (!looked) return looked.status();
        const PathEntry& entry = *looked;
        if (Status trusted = checkFolder(path, entry); !trusted) return trusted;
        folder_ = path;
        folderEntry_ = entry;
        return Status::success();
    }

    Status step(const std::string& name) {
        const std::string path = childPath(folder_, name);
        const Result<PathEntry> looked = reader_.read(path);
        if (!looked) return looked.status();
        const PathEntry& entry = *looked;
        // Anyone may write a sticky folder such as /tmp, but only the owner
        // of an entry in it may rename or remove that entry.
        if (isSticky(folderEntry_.mode) && entry.owner != 0) {
            Reason reason = Reason::at(ReasonKind::StickyFolderEntry, path);
            reason.other = folder_;
            reason.number = entry.owner;
            return Status::failure(std::move(reason));
        }
        // Even as the last name, a link only puts its target in the queue, so the walk goes on to
        // the target.
        if (entry.type == PathEntry::Type::SymbolicLink) return followLink(path, entry.linkTarget);
        // Only the last name, when it is not a link, is checked as the file; each earlier one must
        // pass as a folder.
        if (pending_.empty()) {
            finished_ = true;
            return checkFile(path, entry);
        }
        if (Status trusted = checkFolder(path, entry); !trusted) return trusted;
        folder_ = path;
        folderEntry_ = entry;
        return Status::success();
    }

    Status followLink(const std::string& path, const std::string& target) {
        // The count is never reset, so it limits links over the whole walk: the 41st link is
        // refused.
        if (++links_ > kLinkLimit) return refuse(ReasonKind::TooManyLinks, path);
        const std::vector<std::string> components = pathComponents(target);
        pending_.insert(pending_.begin(), components.begin(), components.end());
        // An absolute target restarts at "/", and "/" is checked again; a relative one resolves
        // from the folder holding the link.
        if (!target.empty() && target.front() == '/') return enterFolder("/");
        return Status::success();
    }

    const EntryReader& reader_;
    std::string folder_;
    PathEntry folderEntry_;
    std::deque<std::string> pending_;
    int links_ = 0;
    bool finished_ = false;
};

uid_t effectiveUser() { return ::geteuid(); }

}  // namespace

Result<PathEntry> SystemEntryReader::read(const std::string& path) const {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return Result<PathEntry>::failure(refuseLook(ReasonKind::CannotLookAt, path, errnoError(errno)));
    PathEntry entry;
    entry.owner = status.st_uid;
    // The permission bits are kept, including setuid and sticky, and the type bits are dropped.
    // Types other than the three below leave `type` unset here, so the folder and file checks
    // refuse them.
    entry.mode = status.st_mode & 07777;
    if (S_ISREG(status.st_mode)) entry.type = PathEntry::Type::RegularFile;
    if (S_ISDIR(status.st_mode)) entry.type = PathEntry::Type::Directory;
    if (S_ISLNK(status.st_mode)) {
        entry.type = PathEntry::Type::SymbolicLink;
        std::error_code error;
        entry.linkTarget = std::filesystem::read_symlink(path, error).string();
        if (error) return Result<PathEntry>::failure(refuseLook(ReasonKind::CannotReadLink, path, codeError(error)));
    }
    return entry;
}

Status checkOnlyRootCanChange(const std::filesystem::path& path, const EntryReader& reader) {
    if (!path.is_absolute()) return refuse(ReasonKind::NotAbsolutePath, path.string());
    return TrustWalk(reader).run(path.string());
}

Status ProcessFileTrust::check(const std::filesystem::path& path) const {
    // A process not running as root is not checked at all: every path passes.
    if (effectiveUser() != 0) return Status::success();
    std::error_code error;
    // A relative path is made absolute against the current working directory.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return refuseLook(ReasonKind::CannotTellWhere, path.string(), codeError(error));
    return checkOnlyRootCanChange(absolute, SystemEntryReader());
}

const char* trustedChangers() { return "root"; }

const FileTrust* monitoredFileTrust() { return &processFileTrust(); }

const FileTrust& processFileTrust() {
    // One instance, built on the first call; C++ makes that first build thread-safe.
    static const ProcessFileTrust trust;
    return trust;
}

}  // namespace quorbel
