#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/file_descriptor.h"
#include "common/status.h"

namespace quorbel {

inline constexpr const char* kDataDirectoryLockFileName = ".quorbel.lock";

// Where a lock may be taken when the data directory cannot hold a lock file.
enum class LockFallback {
    None,  // beside the files or not at all (quorbeld: its lock is what says it runs)
    // The user's runtime folder ($XDG_RUNTIME_DIR, %LOCALAPPDATA% on
    // Windows), under a name made from the data directory: a folder the user
    // cannot write is still monitored, and a second program of the same user
    // on the same files is still refused.
    UserRuntimeFolder,
};

// Makes sure only one program monitors the files of one data directory: two
// monitors on the same files lose each other's edits and, at a fire, run the
// task and ask for the power-off twice. The lock is an flock on a file in the
// directory, held through an open descriptor for as long as this object
// lives; the file names the holder so a refused program can say who it is.
// On Linux the lock file is its owner's alone (0600; an older one that
// others could open is replaced, see lockPrivately): anyone who can open a
// lock file can hold it and keep the service from its next start. The
// holder also keeps a shared record lock on the file, which the owner can
// see without taking anything (probeDataDirectoryLock). The
// descriptor is close-on-exec, so the operator's task never keeps the lock
// after the program ends. A lock file left by a holder that died is not
// locked any more and is simply taken; one of this user that the program
// may read but not write (a read-only mount) is locked all the same (its
// holder line then stays as it was); another user's is never taken.
class DataDirectoryLock {
public:
    DataDirectoryLock() = default;

    // Takes the lock for `programName`, creating the directory when it does
    // not exist yet. Refused, naming the holder, when another program (or
    // another lock in this one) holds it; fails with the system's reason
    // when the lock file cannot be opened or locked, unless `fallback` lets
    // it take the lock elsewhere when the directory cannot hold one.
    Status acquire(const std::filesystem::path& directory, const std::string& programName,
                   LockFallback fallback = LockFallback::None);
    bool held() const { return descriptor_.valid(); }
    // Whether the last acquire was refused because another holder has it
    // (rather than failing for a reason of the system's).
    bool heldElsewhere() const { return heldElsewhere_; }
    // Linux: the owner of the lock file beside the files when the last
    // acquire found it another user's (whose program may monitor them, and
    // whose lock this user may neither hold nor open). No lock is then taken
    // elsewhere: a second monitor of the same files, under a lock of its
    // own, would be worse than none.
    std::optional<unsigned> lockFileOfOtherUser() const { return lockFileOfOtherUser_; }
    // The lock file held: beside the files, or in the runtime folder.
    const std::filesystem::path& lockFile() const { return lockFile_; }
    // Lets go; the file stays for the next holder.
    void release() {
        descriptor_.close();
        lockFile_.clear();
    }

private:
    FileDescriptor descriptor_;
    bool heldElsewhere_ = false;
    std::optional<unsigned> lockFileOfOtherUser_;
    std::filesystem::path lockFile_;
};

// The lock file of `directory` in the user's runtime folder, for
// LockFallback::UserRuntimeFolder: a name made from the directory's absolute
// path, so that every program of the user on those files finds the same one.
// Empty when the user has no runtime folder.
std::filesystem::path runtimeLockFile(const std::filesystem::path& directory);

// What the lock of a data directory looks like from outside, found without
// taking it (so a program starting at that moment never finds it taken).
struct LockProbe {
    enum class Kind {
        Free,     // no lock file, or nobody holds it
        Held,     // a program holds it now
        Unknown,  // cannot tell: the file cannot be opened, or the system cannot say
    };
    Kind kind = Kind::Free;
    std::string holder;  // the file's holder line (Held), as lock_holder::firstLine gives it
    Reason reason{};     // why not (Unknown)
    // Unknown because the lock file is its owner's alone to open (as only
    // its owner may hold it): that owner's user id.
    std::optional<unsigned> onlyOwnerOpens{};
};
LockProbe probeDataDirectoryLock(const std::filesystem::path& directory);

}  // namespace quorbel
