#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/status.h"
#include "shutdown/file_trust.h"

namespace quorbel {

// One entry of an access list, its SID as text ("S-1-5-32-544").
struct AccessEntry {
    // Other: a kind of entry the rule does not read, counted as a grant of everything.
    enum class Type { Allow, Deny, Other };
    Type type = Type::Allow;
    std::string sid;
    unsigned long mask = 0;
    // Applies only to what is created inside the folder later, not to the folder itself.
    enum class Scope { ThisEntry, InheritOnly };
    Scope scope = Scope::ThisEntry;
};

// An entry's owner and access list as its security descriptor gives them.
struct SecuredEntry {
    enum class Type { File, Folder, Link, Other };
    Type type = Type::Other;
    std::string owner;
    // NoList: a NULL DACL, which grants everyone everything.
    enum class List { Present, NoList };
    List list = List::Present;
    std::vector<AccessEntry> accessList;
};

// Where the rule learns about entries, so it can be tried on made-up trees.
class SecurityReader {
public:
    virtual ~SecurityReader() = default;
    virtual Result<SecuredEntry> read(const std::string& path) const = 0;
};

// The real file system: GetFileAttributesW and GetNamedSecurityInfoW.
class SystemSecurityReader : public SecurityReader {
public:
    Result<SecuredEntry> read(const std::string& path) const override;
};

// Success when only Administrators, SYSTEM and TrustedInstaller can change
// what the absolute `path` names: the file and every folder above it must
// be owned by one of them, and grant no one else the right to write,
// append to, delete it, or change its permissions or owner; a folder no
// one else the right to delete an entry in it, and the folder holding the
// file no one else the right to add a file to it (adding elsewhere is
// allowed, as every drive's root allows a new folder and C:\ProgramData a
// new file to all users: neither replaces an entry that is there). Links
// and junctions are refused rather than followed.
Status checkOnlyAdministratorsCanChange(const std::filesystem::path& path, const SecurityReader& reader);

// Where an entry stands on the way to the file checked.
enum class EntryPlace { TheFile, HoldsTheFile, AboveIt };

// The rule for one entry, folder or file as `entry` says.
Status checkSecuredEntry(const std::string& path, const SecuredEntry& entry, EntryPlace place);

}  // namespace quorbel
