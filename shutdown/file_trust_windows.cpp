/*
 * Decides whether an elevated Windows process may take commands from a file, by checking that only
 * the Administrators group, the local system account or the installer account named here can
 * change that file or any folder leading to it. ProcessFileTrust::check first asks
 * processElevation, and a process that is not elevated is refused nothing. Otherwise the path is
 * made absolute and given to checkOnlyAdministratorsCanChange. That walks entriesOnTheWay from the
 * root down, reads each entry through the reader and applies checkSecuredEntry, which is strictest
 * where the entry sits: the file, the folder holding it, or a folder above. The first refusal ends
 * the walk and is returned.
 */
#include "shutdown/administrator_file_trust.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <system_error>

#include "common/owned_handle_windows.h"
#include "common/wide_text.h"
#include "common/windows_error.h"

namespace quorbel {
namespace {

// isTrusted compares these with text made by ConvertSidToStringSidW, so they must be in that same
// string form.
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kLocalSystem = "S-1-5-18";
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// What lets a holder replace a file's content, or the file itself.
constexpr unsigned long kFileChangeRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// What lets a holder swap an entry of a folder, or the folder itself.
// FILE_ADD_SUBDIRECTORY is not here: a new folder replaces nothing.
constexpr unsigned long kFolderChangeRights =
    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// In the folder holding the file, adding a file counts too: a library put
// beside a program is loaded before the system's. Above it a new file
// replaces nothing on the way (a program found by a search is checked
// itself, and started by its full name), and C:\ProgramData grants it to
// every user.
constexpr unsigned long kHoldingFolderChangeRights = kFolderChangeRights | FILE_ADD_FILE;

// This is an exact text match, so a named user who belongs to Administrators is still untrusted.
bool isTrusted(const std::string& sid) {
    return sid == kAdministrators || sid == kLocalSystem || sid == kTrustedInstaller;
}

// A folder is marked by number2 = 1. `other` carries the SID or entry description at fault, or
// stays empty.
Status refuseEntry(ReasonKind kind, const std::string& path, const SecuredEntry& entry, std::string other = {}) {
    Reason reason = Reason::at(kind, path);
    reason.other = std::move(other);
    if (entry.type == SecuredEntry::Type::Folder) reason.number2 = 1;
    return Status::failure(std::move(reason));
}

// refuseLook ties a system error to the path being read; refuseCall below is for process-wide
// calls that have no path.
Status refuseLook(ReasonKind kind, const std::string& path, DWORD error) {
    return Status::failure(Reason::at(kind, path).withSystemError(windowsError(error)));
}

Status refuseCall(ReasonKind kind, DWORD error) {
    return Status::failure(Reason::of(kind).withSystemError(windowsError(error)));
}

// A deny entry is not weighed against the grants: whether it comes first
// is the list's order, and a grant anywhere is refused all the same.
Status checkAccessList(const std::string& path, const SecuredEntry& entry, EntryPlace place) {
    // NoList is what read() records when GetNamedSecurityInfoW returns no access list at all.
    // Windows lets everyone do anything to such an entry, so it is refused outright.
    if (entry.list == SecuredEntry::List::NoList) return refuseEntry(ReasonKind::NoAccessList, path, entry);
    // The file is checked for changes to its content or to itself. The folder directly holding it
    // is also checked for FILE_ADD_FILE. Folders higher up are checked only for swapping entries.
    const unsigned long rights = entry.type != SecuredEntry::Type::Folder ? kFileChangeRights
                                 : place == EntryPlace::HoldsTheFile      ? kHoldingFolderChangeRights
                                                                          : kFolderChangeRights;
    for (const AccessEntry& access : entry.accessList) {
        // Inherit-only entries apply to children, not to this entry; each child on the way is read
        // and checked on its own.
        if (access.scope == AccessEntry::Scope::InheritOnly || access.type == AccessEntry::Type::Deny) continue;
        // Only plain allow and deny entries are decoded by readAccessEntry, so any other kind
        // cannot be weighed and is refused.
        if (access.type == AccessEntry::Type::Other)
            return refuseEntry(ReasonKind::UnknownAccessEntry, path, entry, access.sid);
        // Example: a grant of only read and execute rights to all users has no bit in `rights` and
        // passes, while a grant of FILE_WRITE_DATA on the file to all users is refused, naming
        // that SID.
        if (isTrusted(access.sid) || (access.mask & rights) == 0) continue;
        return refuseEntry(ReasonKind::ChangeableBy, path, entry, access.sid);
    }
    return Status::success();
}

// The folders above `path` from its root down, then `path` itself.
std::vector<std::filesystem::path> entriesOnTheWay(const std::filesystem::path& path) {
    // For C:\a\b\f.exe this gives C:\, C:\a, C:\a\b and C:\a\b\f.exe. A trailing separator yields
    // an empty final component, which is skipped.
    std::vector<std::filesystem::path> entries{path.root_path()};
    for (const std::filesystem::path& component : path.relative_path()) {
        if (component.empty()) continue;
        entries.push_back(entries.back() / component);
    }
    return entries;
}

enum class Elevation { Elevated, NotElevated };

// Elevated, or holding an enabled Administrators group (as with UAC off).
Status processElevation(Elevation& elevation) {
    // OwnedHandle closes the token on every return below.
    OwnedHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.address()))
        return refuseCall(ReasonKind::CannotOpenProcessToken, ::GetLastError());
    TOKEN_ELEVATION tokenElevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &tokenElevation, sizeof tokenElevation, &size))
        return refuseCall(ReasonKind::CannotTellElevation, ::GetLastError());
    PSID administrators = nullptr;
    if (!::ConvertStringSidToSidW(L"S-1-5-32-544", &administrators))
        return refuseCall(ReasonKind::CannotMakeAdministratorsSid, ::GetLastError());
    BOOL member = FALSE;
    // A null token makes the call check the calling thread's own token.
    const BOOL checked = ::CheckTokenMembership(nullptr, administrators, &member);
    // The error is captured before LocalFree, which could overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    ::LocalFree(administrators);
    if (!checked) return refuseCall(ReasonKind::CannotTellAdministrator, error);
    // Either is enough: an elevated token, or an enabled Administrators group in the token.
    elevation = tokenElevation.TokenIsElevated != 0 || member ? Elevation::Elevated : Elevation::NotElevated;
    return Status::success();
}

std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    // A null or unconvertible SID gives text that matches no trusted constant, so the entry is
    // refused as untrusted.
    if (!sid || !::ConvertSidToStringSidW(sid, &text)) return "an unreadable SID";
    std::string result = fromWide(text);
    ::LocalFree(text);
    return result;
}

// SidStart is the first DWORD of the SID stored inside the entry, so its address is the SID
// itself. For entry types not decoded here, the mask keeps its default.
AccessEntry readAccessEntry(const ACE_HEADER* header) {
    AccessEntry entry;
    entry.scope =
        (header->AceFlags & INHERIT_ONLY_ACE) != 0 ? AccessEntry::Scope::InheritOnly : AccessEntry::Scope::ThisEntry;
    switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE: {
            const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
            entry.type = AccessEntry::Type::Allow;
            entry.mask = allowed->Mask;
            entry.sid = sidText(const_cast<DWORD*>(&allowed->SidStart));
            break;
        }
        case ACCESS_DENIED_ACE_TYPE: {
            const auto* denied = reinterpret_cast<const ACCESS_DENIED_ACE*>(header);
            entry.type = AccessEntry::Type::Deny;
            entry.mask = denied->Mask;
            entry.sid = sidText(const_cast<DWORD*>(&denied->SidStart));
            break;
        }
        default:
            entry.type = AccessEntry::Type::Other;
            entry.sid = "an entry of type " + std::to_string(header->AceType);
            break;
    }
    return entry;
}

SecuredEntry::Type entryType(DWORD attributes) {
    // Reparse points are tested first: a junction or a directory link also carries the directory
    // attribute and would otherwise be walked as a folder.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return SecuredEntry::Type::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return SecuredEntry::Type::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return SecuredEntry::Type::Other;
    return SecuredEntry::Type::File;
}

// Frees what GetNamedSecurityInfoW allocates.
class SecurityDescriptor {
public:
    ~SecurityDescriptor() {
        if (descriptor_) ::LocalFree(descriptor_);
    }
    PSECURITY_DESCRIPTOR* address() { return &descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

// The attributes give the type, and GetNamedSecurityInfoW gives the owner and the access list. A
// failure of either, or of GetAce, returns a failure tied to the path rather than a partial entry.
Result<SecuredEntry> SystemSecurityReader::read(const std::string& path) const {
    using Read = Result<SecuredEntry>;
    const std::wstring widePath = toWide(path);
    const DWORD attributes = ::GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Read::failure(refuseLook(ReasonKind::CannotLookAt, path, ::GetLastError()));
    PSID owner = nullptr;
    PACL accessList = nullptr;
    SecurityDescriptor descriptor;
    const DWORD error = ::GetNamedSecurityInfoW(widePath.c_str(), SE_FILE_OBJECT,
                                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                                &accessList, nullptr, descriptor.address());
    // This call returns its error code directly instead of setting the thread's last error.
    if (error != ERROR_SUCCESS) return Read::failure(refuseLook(ReasonKind::CannotReadPermissions, path, error));
    SecuredEntry entry;
    entry.type = entryType(attributes);
    // owner and accessList point into the descriptor, which is freed on return, so everything is
    // copied into `entry` first.
    entry.owner = sidText(owner);
    entry.list = accessList ? SecuredEntry::List::Present : SecuredEntry::List::NoList;
    for (DWORD index = 0; accessList && index < accessList->AceCount; ++index) {
        void* header = nullptr;
        if (!::GetAce(accessList, index, &header))
            return Read::failure(refuseLook(ReasonKind::CannotReadPermissions, path, ::GetLastError()));
        entry.accessList.push_back(readAccessEntry(static_cast<const ACE_HEADER*>(header)));
    }
    return entry;
}

// Links and devices are refused before ownership is looked at. An untrusted owner is refused
// before the list is read, because an owner can rewrite the access list.
Status checkSecuredEntry(const std::string& path, const SecuredEntry& entry, EntryPlace place) {
    if (entry.type == SecuredEntry::Type::Link) return refuseEntry(ReasonKind::LinkOrJunction, path, entry);
    if (entry.type == SecuredEntry::Type::Other) return refuseEntry(ReasonKind::NotFileOrFolder, path, entry);
    if (!isTrusted(entry.owner)) return refuseEntry(ReasonKind::OwnedByUntrusted, path, entry, entry.owner);
    return checkAccessList(path, entry, place);
}

Status checkOnlyAdministratorsCanChange(const std::filesystem::path& path, const SecurityReader& reader) {
    // ProcessFileTrust makes paths absolute before calling; any other caller must do so too.
    if (!path.is_absolute()) return Status::failure(Reason::at(ReasonKind::NotAbsolutePath, fromWide(path.native())));
    // Normalizing first means "." and ".." cannot lead the walk somewhere unchecked: C:\a\..\b\f
    // is checked as C:\, C:\b and C:\b\f.
    const std::vector<std::filesystem::path> entries = entriesOnTheWay(path.lexically_normal());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::string entryPath = fromWide(entries[index].native());
        const Result<SecuredEntry> looked = reader.read(entryPath);
        if (!looked) return looked.status();
        const SecuredEntry& entry = *looked;
        const bool last = index + 1 == entries.size();
        // A file midway, or a folder at the end, means the path does not name the kind of entry it
        // claims.
        if (!last && entry.type == SecuredEntry::Type::File)
            return Status::failure(Reason::at(ReasonKind::NotAFolder, entryPath));
        if (last && entry.type == SecuredEntry::Type::Folder)
            return Status::failure(Reason::at(ReasonKind::NamesAFolder, entryPath));
        // With four entries, indexes 0 and 1 are AboveIt, 2 is HoldsTheFile and 3 is TheFile. For
        // C:\f there are two entries, so the root holds the file.
        const EntryPlace place = last                          ? EntryPlace::TheFile
                                 : index + 2 == entries.size() ? EntryPlace::HoldsTheFile
                                                               : EntryPlace::AboveIt;
        if (Status trusted = checkSecuredEntry(entryPath, entry, place); !trusted) return trusted;
    }
    return Status::success();
}

// If elevation cannot be told, the failure is returned, so the file is never passed unchecked.
Status ProcessFileTrust::check(const std::filesystem::path& path) const {
    Elevation elevation = Elevation::NotElevated;
    if (Status known = processElevation(elevation); !known) return known;
    // A command can do no more than a user who is not elevated could do anyway.
    if (elevation == Elevation::NotElevated) return Status::success();
    std::error_code error;
    // std::filesystem::absolute resolves a relative path against the current working directory.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return Status::failure(
            Reason::at(ReasonKind::CannotTellWhere, fromWide(path.native())).withSystemError(codeError(error)));
    return checkOnlyAdministratorsCanChange(absolute, SystemSecurityReader());
}

const char* trustedChangers() { return "the administrators"; }

// An elevated process finds most files writable by someone else (and under
// Wine every file): the settings stay the operator's to place.
const FileTrust* monitoredFileTrust() { return nullptr; }

// A function-local static is built once, on first use, and its construction is thread-safe.
const FileTrust& processFileTrust() {
    static const ProcessFileTrust trust;
    return trust;
}

}  // namespace quorbel
