#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "common/status.h"
#include "shutdown/file_trust.h"

namespace quorbel {

// One entry as lstat(2) sees it: a symbolic link is not followed.
struct PathEntry {
    enum class Type { RegularFile, Directory, SymbolicLink, Other };
    Type type = Type::Other;
    uid_t owner = 0;
    mode_t mode = 0;         // permission bits, sticky bit included
    std::string linkTarget;  // symbolic links only
};

// Where the trust rule learns about entries, so it can be tried on made-up trees.
class EntryReader {
public:
    virtual ~EntryReader() = default;
    virtual Result<PathEntry> read(const std::string& path) const = 0;
};

// The real file system: lstat(2) and readlink(2).
class SystemEntryReader : public EntryReader {
public:
    Result<PathEntry> read(const std::string& path) const override;
};

// Success when no one but root can change what the absolute `path` names.
// Symbolic links are followed, and every folder on the way counts, those
// holding a link included: each must be owned by root and not writable by
// group or others, unless it is sticky, and then the entry inside must be
// owned by root. The file at the end must be a regular file owned by root
// and not writable by group or others. The rule cron, sudo and sshd apply
// to the files they take commands from.
Status checkOnlyRootCanChange(const std::filesystem::path& path, const EntryReader& reader);

}  // namespace quorbel
