/*
 * Tests the rule that trusts a file only when nobody but the administrators, SYSTEM or the
 * installer account can change it or any folder above it. A table of hand-built security
 * descriptors (SecuredEntry values) drives checkSecuredEntry one entry at a time, and each case
 * expects either trust or a refusal whose kind, path, named party and folder wording match. A fake
 * SecurityReader, TreeReader, serves a made-up tree so that checkOnlyAdministratorsCanChange can
 * be seen reading each folder from the drive root down to the file, in that order, and naming the
 * entry that fails. The last two tests touch the real system: SystemSecurityReader on a temporary
 * file, and processFileTrust, whose verdict depends on whether this process's token is elevated.
 */
#include "shutdown/administrator_file_trust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using ::testing::HasSubstr;

// Owners and grantees for the cases: the table trusts entries owned by Administrators or SYSTEM,
// and it refuses write grants made to Users, Authenticated Users or kSomeone.
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticatedUsers = "S-1-5-11";
constexpr const char* kSomeone = "S-1-5-21-1-2-3-1001";

// Read-and-run rights never make an entry changeable, as the baseline's Users grant and the
// ReadingAndAttributesAreHarmless case show.
constexpr unsigned long kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

// Shorthand for an allow entry; any fields after the mask keep their defaults.
AccessEntry allow(const char* sid, unsigned long mask) { return {AccessEntry::Type::Allow, sid, mask}; }

// What a system folder or file looks like: the trusted may do anything,
// users read and run.
SecuredEntry secured(SecuredEntry::Type type, std::vector<AccessEntry> more = {}) {
    // The baseline: it is owned by the installer account and has a present list in which only the
    // trusted hold write rights, so it passes until a case changes it.
    SecuredEntry entry{type,
                       kTrustedInstaller,
                       SecuredEntry::List::Present,
                       {allow(kAdministrators, FILE_ALL_ACCESS), allow(kSystem, GENERIC_ALL),
                        allow(kTrustedInstaller, FILE_ALL_ACCESS), allow(kUsers, kReadAndRun)}};
    // Extra entries go after the four standard grants, in the order given, which lets
    // DenyDoesNotCancelAGrant place a deny entry ahead of an allow entry.
    entry.accessList.insert(entry.accessList.end(), more.begin(), more.end());
    return entry;
}

// Why an entry is not trusted, and whom its reason names (a SID, or what
// the access list's entry was), where it names one.
struct Refusal {
    ReasonKind kind;
    // Defaults to an empty string, so a refusal that names no one is compared against an empty
    // reason().other.
    const char* other = "";
};

struct EntryCase {
    const char* name;
    SecuredEntry entry;
    std::optional<Refusal> refusal;  // none: trusted
    // Makes gtest print a failing case by its name instead of dumping the struct's bytes.
    friend void PrintTo(const EntryCase& value, std::ostream* out) { *out << value.name; }
};

// Takes the entry by value and returns a changed copy, so helpers nest, as in
// ownedBy(secured(...), kSomeone).
SecuredEntry ownedBy(SecuredEntry entry, const char* owner) {
    entry.owner = owner;
    return entry;
}

// NoList with an empty vector models a missing access list, which grants everyone everything, so
// the check must refuse it with NoAccessList.
SecuredEntry withoutAccessList(SecuredEntry entry) {
    entry.list = SecuredEntry::List::NoList;
    entry.accessList.clear();
    return entry;
}

using Type = SecuredEntry::Type;

// Each refusal names the grantee whose rights make the entry changeable. Folders are checked as
// the folder holding the file: there, adding a subfolder passes, but adding files, deleting
// children or renaming the folder is refused.
const EntryCase kEntryCases[] = {
    {"SystemFile", secured(Type::File), std::nullopt},
    {"OwnedByAdministrators", ownedBy(secured(Type::File), kAdministrators), std::nullopt},
    {"OwnedBySystem", ownedBy(secured(Type::File), kSystem), std::nullopt},
    {"OwnedBySomeoneElse", ownedBy(secured(Type::File), kSomeone), Refusal{ReasonKind::OwnedByUntrusted, kSomeone}},
    {"NullAccessListGrantsEverything", withoutAccessList(secured(Type::File)), Refusal{ReasonKind::NoAccessList}},
    {"UsersMayWrite", secured(Type::File, {allow(kUsers, FILE_WRITE_DATA)}), Refusal{ReasonKind::ChangeableBy, kUsers}},
    {"UsersMayAppend", secured(Type::File, {allow(kUsers, FILE_APPEND_DATA)}), Refusal{ReasonKind::ChangeableBy, kUsers}},
    {"SomeoneMayDelete", secured(Type::File, {allow(kSomeone, DELETE)}), Refusal{ReasonKind::ChangeableBy, kSomeone}},
    {"SomeoneMayChangePermissions", secured(Type::File, {allow(kSomeone, WRITE_DAC)}), Refusal{ReasonKind::ChangeableBy, kSomeone}},
    {"SomeoneMayTakeOwnership", secured(Type::File, {allow(kSomeone, WRITE_OWNER)}), Refusal{ReasonKind::ChangeableBy, kSomeone}},
    {"GenericWrite", secured(Type::File, {allow(kAuthenticatedUsers, GENERIC_WRITE)}), Refusal{ReasonKind::ChangeableBy, kAuthenticatedUsers}},
    {"GenericAll", secured(Type::File, {allow(kAuthenticatedUsers, GENERIC_ALL)}), Refusal{ReasonKind::ChangeableBy, kAuthenticatedUsers}},
    {"ModifyAsExplorerGrantsIt", secured(Type::File, {allow(kAuthenticatedUsers, 0x1301BF)}), Refusal{ReasonKind::ChangeableBy, kAuthenticatedUsers}},
    {"ReadingAndAttributesAreHarmless",
     secured(Type::File, {allow(kSomeone, kReadAndRun | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA)}), std::nullopt},
    // A deny entry does not cancel a grant in this rule: the order decides that.
    {"DenyDoesNotCancelAGrant",
     secured(Type::File, {{AccessEntry::Type::Deny, kUsers, FILE_WRITE_DATA}, allow(kUsers, FILE_WRITE_DATA)}),
     Refusal{ReasonKind::ChangeableBy, kUsers}},
    {"DenyAloneIsHarmless", secured(Type::File, {{AccessEntry::Type::Deny, kSomeone, GENERIC_ALL}}), std::nullopt},
    {"InheritOnlyGrantsAreForWhatComesLater",
     secured(Type::Folder,
             {{AccessEntry::Type::Allow, kAuthenticatedUsers, 0x1301BF, AccessEntry::Scope::InheritOnly}}),
     std::nullopt},
    {"UnknownEntryKind", secured(Type::File, {{AccessEntry::Type::Other, "an entry of type 5", 0}}),
     Refusal{ReasonKind::UnknownAccessEntry, "an entry of type 5"}},
    // As every drive's root allows: a new folder replaces nothing.
    {"FolderUsersMayAddFolders", secured(Type::Folder, {allow(kAuthenticatedUsers, FILE_ADD_SUBDIRECTORY)}), std::nullopt},
    {"FolderUsersMayAddFiles", secured(Type::Folder, {allow(kUsers, FILE_ADD_FILE)}),
     Refusal{ReasonKind::ChangeableBy, kUsers}},
    {"FolderUsersMayDeleteEntries", secured(Type::Folder, {allow(kUsers, FILE_DELETE_CHILD)}), Refusal{ReasonKind::ChangeableBy, kUsers}},
    {"FolderSomeoneMayRenameIt", secured(Type::Folder, {allow(kSomeone, DELETE)}), Refusal{ReasonKind::ChangeableBy, kSomeone}},
    {"FolderOwnedBySomeoneElse", ownedBy(secured(Type::Folder), kSomeone), Refusal{ReasonKind::OwnedByUntrusted, kSomeone}},
    {"Link", secured(Type::Link), Refusal{ReasonKind::LinkOrJunction}},
    {"Device", secured(Type::Other), Refusal{ReasonKind::NotFileOrFolder}},
};

class SecuredEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SecuredEntryTest, OnlyTheTrustedMayChangeAnEntry) {
    const EntryCase& item = GetParam();
    // Only folders take the holding-folder place; Link and Other entries are checked as the file
    // itself and are refused for their type.
    const EntryPlace place =
        item.entry.type == SecuredEntry::Type::Folder ? EntryPlace::HoldsTheFile : EntryPlace::TheFile;
    // The path is never read from disk here; it is only expected back in reason().path.
    const Status status = checkSecuredEntry("C:\\entry", item.entry, place);
    if (!item.refusal) {
        EXPECT_TRUE(status) << status.message();
        return;
    }
    EXPECT_FALSE(status);
    EXPECT_EQ(status.reason().kind, item.refusal->kind) << status.message();
    EXPECT_EQ(status.reason().path, "C:\\entry") << status.message();
    EXPECT_EQ(status.reason().other, item.refusal->other) << status.message();
    // A folder is worded as one.
    EXPECT_EQ(status.reason().number2 == 1, item.entry.type == SecuredEntry::Type::Folder) << status.message();
}

// Test names come from each case's name field, so every name must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(Entries, SecuredEntryTest, ::testing::ValuesIn(kEntryCases),
                         [](const ::testing::TestParamInfo<EntryCase>& instance) { return instance.param.name; });

// A made-up tree: every path it is asked about must be in it.
class TreeReader : public SecurityReader {
public:
    // Keyed by the exact strings read() receives, so the root is "C:\\" with its trailing
    // backslash.
    std::map<std::string, SecuredEntry> entries;
    // Mutable because read() is const; it records every path asked for, in order, for the
    // walk-order test.
    mutable std::vector<std::string> read_;

    Result<SecuredEntry> read(const std::string& path) const override {
        read_.push_back(path);
        const auto found = entries.find(path);
        // A path missing from the map fails with the English text "no entry <path>", which
        // AnEntryThatCannotBeReadRefusesTheFile looks for in the message.
        if (found == entries.end()) return Result<SecuredEntry>::failure(Reason::englishOnly("no entry " + path));
        return found->second;
    }
};

class AdministratorTreeTest : public ::testing::Test {
protected:
    // The root lets authenticated users add subfolders, as a drive root does, which is allowed
    // above the file, so the baseline tree passes.
    void SetUp() override {
        tree_.entries["C:\\"] = secured(Type::Folder, {allow(kAuthenticatedUsers, FILE_ADD_SUBDIRECTORY)});
        tree_.entries["C:\\Tools"] = secured(Type::Folder);
        tree_.entries["C:\\Tools\\task.exe"] = secured(Type::File);
    }
    // Converts the narrow path to wide before building std::filesystem::path, which is the form
    // the checker takes.
    Status check(const std::string& path) {
        return checkOnlyAdministratorsCanChange(std::filesystem::path(toWide(path)), tree_);
    }

    TreeReader tree_;
};

TEST_F(AdministratorTreeTest, EveryFolderFromTheRootDownAndTheFileAreChecked) {
    EXPECT_TRUE(check("C:\\Tools\\task.exe"));
    // Exactly one read per component, from the root down to the file, with none repeated.
    EXPECT_EQ(tree_.read_, (std::vector<std::string>{"C:\\", "C:\\Tools", "C:\\Tools\\task.exe"}));
}

TEST_F(AdministratorTreeTest, ADistrustedEntryAnywhereOnTheWayRefusesTheFile) {
    struct Case {
        const char* path;  // the entry changed, which the refusal names
        SecuredEntry entry;
        ReasonKind reason;
    };
    // Each case changes one entry. NotAFolder means a component above the file is not a folder,
    // and NamesAFolder means the path itself ends at a folder.
    const Case cases[] = {
        {"C:\\", secured(Type::Folder, {allow(kUsers, FILE_DELETE_CHILD)}), ReasonKind::ChangeableBy},
        {"C:\\Tools", secured(Type::Folder, {allow(kUsers, FILE_ADD_FILE)}), ReasonKind::ChangeableBy},
        {"C:\\Tools", ownedBy(secured(Type::Folder), kSomeone), ReasonKind::OwnedByUntrusted},
        {"C:\\Tools\\task.exe", secured(Type::File, {allow(kUsers, FILE_WRITE_DATA)}), ReasonKind::ChangeableBy},
        {"C:\\Tools", secured(Type::File), ReasonKind::NotAFolder},
        {"C:\\Tools\\task.exe", secured(Type::Folder), ReasonKind::NamesAFolder},
        {"C:\\Tools", secured(Type::Link), ReasonKind::LinkOrJunction},
    };
    for (const Case& item : cases) {
        // Restores the baseline before each case, so the entry changed is the only distrusted one
        // and the refusal must name it.
        SetUp();
        tree_.entries[item.path] = item.entry;
        const Status status = check("C:\\Tools\\task.exe");
        EXPECT_FALSE(status) << item.path;
        EXPECT_EQ(status.reason().kind, item.reason) << item.path << ": " << status.message();
        EXPECT_EQ(status.reason().path, item.path) << status.message();
    }
}

// C:\ProgramData lets every user add files and folders to it (and, by
// inheritance, to folders below that keep its list); the service's own
// folder under it shuts them out.
TEST_F(AdministratorTreeTest, AFileAddedAboveTheHoldingFolderReplacesNothing) {
    // FILE_WRITE_DATA on a folder is the right to add files to it.
    const AccessEntry usersAddFiles =
        allow(kUsers, FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES);
    // C:\\ProgramData is two levels above the file, and its add-file grant passes: only the folder
    // that directly holds the file is refused for it.
    tree_.entries["C:\\ProgramData"] = ownedBy(secured(Type::Folder, {usersAddFiles}), kSystem);
    tree_.entries["C:\\ProgramData\\Quorbel"] = ownedBy(secured(Type::Folder), kAdministrators);
    tree_.entries["C:\\ProgramData\\Quorbel\\db.kdb"] = ownedBy(secured(Type::File), kAdministrators);
    const Status ownFolder = check("C:\\ProgramData\\Quorbel\\db.kdb");
    EXPECT_TRUE(ownFolder) << ownFolder.message();

    // The same grant on the holding folder itself is refused, and the refusal names that folder.
    tree_.entries["C:\\ProgramData\\Quorbel"] = ownedBy(secured(Type::Folder, {usersAddFiles}), kAdministrators);
    const Status sharedFolder = check("C:\\ProgramData\\Quorbel\\db.kdb");
    EXPECT_FALSE(sharedFolder);
    EXPECT_EQ(sharedFolder.reason().kind, ReasonKind::ChangeableBy) << sharedFolder.message();
    EXPECT_EQ(sharedFolder.reason().path, "C:\\ProgramData\\Quorbel");
}

TEST_F(AdministratorTreeTest, DotsAreResolvedBeforeTheWalkAndRelativePathsRefused) {
    // C:\\Tools\\sub is not in the tree; the call passes only because ".." is resolved before any
    // read, and the last read is the resolved path.
    EXPECT_TRUE(check("C:\\Tools\\sub\\..\\task.exe"));
    EXPECT_EQ(tree_.read_.back(), "C:\\Tools\\task.exe");
    // A path without a drive root fails with NotAbsolutePath.
    const Status relative = check("Tools\\task.exe");
    EXPECT_FALSE(relative);
    EXPECT_EQ(relative.reason().kind, ReasonKind::NotAbsolutePath) << relative.message();
}

TEST_F(AdministratorTreeTest, AnEntryThatCannotBeReadRefusesTheFile) {
    // With a middle folder missing, the reader's own failure text is carried into the refusal's
    // message.
    tree_.entries.erase("C:\\Tools");
    const Status status = check("C:\\Tools\\task.exe");
    EXPECT_FALSE(status);
    EXPECT_THAT(status.message(), HasSubstr("no entry C:\\Tools"));
}

// This process's token: its user's SID, and whether it is elevated.
struct ProcessToken {
    std::string user;
    bool elevated = false;
};

// If the token cannot be opened, it returns an empty user and false; the tests assert on the user
// to catch this.
ProcessToken processToken() {
    ProcessToken result;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return result;
    // Aligned for TOKEN_USER, with room for the SID that follows it; if the buffer is too small
    // the call fails and user stays empty.
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        LPWSTR text = nullptr;
        // The SID string comes from ConvertSidToStringSidW and must be released with LocalFree
        // after it is copied.
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
            result.user = fromWide(text);
            ::LocalFree(text);
        }
    }
    TOKEN_ELEVATION elevation{};
    // The size written by the first call is reused as the out parameter here; only a nonzero
    // TokenIsElevated counts as elevated.
    if (::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
        result.elevated = elevation.TokenIsElevated != 0;
    ::CloseHandle(token);
    return result;
}

// Wine makes its descriptors up from the Unix owner and mode: the owner is
// the user, and the access list follows the permission bits.
TEST(SystemSecurityReaderTest, ReadsTheOwnerAndAccessListOfARealFile) {
    // The new file and its folder belong to this process's user, so the reader must report the
    // user, or Administrators, as owner, along with a present, non-empty list.
    testing::TemporaryDirectory directory;
    const std::filesystem::path file = directory / "task.exe";
    testing::writeFileBytes(file, "MZ");
    const ProcessToken token = processToken();
    ASSERT_FALSE(token.user.empty());

    const Result<SecuredEntry> read = SystemSecurityReader().read(fromWide(file.native()));
    ASSERT_TRUE(read) << read.reason().english();
    const SecuredEntry& entry = *read;
    const Result<SecuredEntry> folderRead = SystemSecurityReader().read(fromWide(directory.path().native()));
    ASSERT_TRUE(folderRead);
    const SecuredEntry& folder = *folderRead;

    EXPECT_EQ(entry.type, SecuredEntry::Type::File);
    EXPECT_EQ(folder.type, SecuredEntry::Type::Folder);
    // An elevated administrator's new files belong to Administrators.
    EXPECT_THAT(entry.owner, ::testing::AnyOf(token.user, kAdministrators));
    ASSERT_EQ(entry.list, SecuredEntry::List::Present);
    EXPECT_FALSE(entry.accessList.empty());
    // A missing file fails with the system error code ERROR_FILE_NOT_FOUND, not with a reason of
    // the reader's own.
    const Result<SecuredEntry> missing = SystemSecurityReader().read(fromWide((directory / "missing.exe").native()));
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.reason().systemError) << missing.reason().english();
    EXPECT_EQ(missing.reason().systemError->code, ERROR_FILE_NOT_FOUND) << missing.reason().english();
}

// The user's temporary folder is the user's: an elevated process must not
// take a task from it, any other is refused nothing.
TEST(ProcessFileTrustTest, AnElevatedProcessRefusesAFileTheUserCanChange) {
    testing::TemporaryDirectory directory;
    const std::filesystem::path file = directory / "task.exe";
    testing::writeFileBytes(file, "MZ");

    // The file sits in the user's temporary folder, so the user owns it or may write to it.
    const Status trusted = processFileTrust().check(file);

    if (!processToken().elevated) {
        EXPECT_TRUE(trusted) << trusted.message();
        return;
    }
    // An elevated process refuses the file, either for its owner or for a write grant, depending
    // on how the descriptor was made.
    EXPECT_FALSE(trusted);
    EXPECT_THAT(trusted.reason().kind, ::testing::AnyOf(ReasonKind::OwnedByUntrusted, ReasonKind::ChangeableBy))
        << trusted.message();
}

}  // namespace
}  // namespace quorbel
