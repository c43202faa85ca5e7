#pragma once

#include <filesystem>
#include <string>

#include "common/file_descriptor.h"
#include "common/status.h"

namespace quorbel {

inline constexpr const char* kDataDirectoryLockFileName = ".quorbel.lock";

// Makes sure only one program monitors the files of one data directory: two
// monitors on the same files lose each other's edits and, at a fire, run the
// task and ask for the power-off twice. The lock is an flock on a file in the
// directory, held through an open descriptor for as long as this object
// lives; the file names the holder so a refused program can say who it is.
// The descriptor is close-on-exec, so the operator's task never keeps the
// lock after the program ends. A lock file left by a holder that died is not
// locked any more and is simply taken.
class DataDirectoryLock {
public:
    DataDirectoryLock() = default;

    // Takes the lock for `programName`, creating the directory when it does
    // not exist yet. Refused, naming the holder, when another program (or
    // another lock in this one) holds it; fails with the system's reason
    // when the lock file cannot be opened or locked.
    Status acquire(const std::filesystem::path& directory, const std::string& programName);
    bool held() const { return descriptor_.valid(); }
    // Whether the last acquire was refused because another holder has it
    // (rather than failing for a reason of the system's).
    bool heldElsewhere() const { return heldElsewhere_; }
    // Lets go; the file stays for the next holder.
    void release() { descriptor_.close(); }

private:
    FileDescriptor descriptor_;
    bool heldElsewhere_ = false;
};

}  // namespace quorbel
