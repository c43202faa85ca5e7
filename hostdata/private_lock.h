#pragma once

#include <string>

#include "common/file_descriptor.h"
#include "common/reason.h"

// A lock file only its owner can open: Linux only.
namespace quorbel {

// The outcome of lockPrivately.
struct PrivateLock {
    enum class Outcome { Taken, HeldElsewhere, Failed };
    Outcome outcome = Outcome::Failed;
    FileDescriptor descriptor;  // Taken: the lock, held for as long as it is open
    std::string holder;         // HeldElsewhere: the holder line of the file, as lock_holder::firstLine gives it
    Reason reason;              // Failed: why, as a cause of CannotLock
    // Failed because this user may not use the file here (a read-only
    // folder, another user's file): the caller may lock elsewhere.
    bool unusableHere = false;
};

// Takes an flock on the file `name` in the open folder `folder`, creating
// it (0600) when missing, and writes `holderLine` in it. flock works on a
// read-only descriptor, so whoever can open a lock file can hold it, or
// queue behind its holder and have it the moment the holder ends: a lock
// file of this user that others can open (one left by an older version,
// 0644) is replaced by a private one, unless the program of this user its
// holder line names holds it (as the system's table of locks shows); another user's lock file is never taken. A link is
// never followed. A file that exists but cannot be written here (a
// read-only mount) is locked through a read-only descriptor, its holder
// line left as it was. The descriptor is close-on-exec.
PrivateLock lockPrivately(int folder, const std::string& name, const std::string& holderLine);

// The first line of a lock file, which names its holder; empty when it
// cannot be read.
std::string readHolderLine(int descriptor);

}  // namespace quorbel
