#include "shutdown/administrator_file_trust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <map>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using ::testing::HasSubstr;

constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticatedUsers = "S-1-5-11";
constexpr const char* kSomeone = "S-1-5-21-1-2-3-1001";

constexpr unsigned long kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

AccessEntry allow(const char* sid, unsigned long mask) { return {AccessEntry::Type::Allow, sid, mask}; }

// What a system folder or file looks like: the trusted may do anything,
// users read and run.
SecuredEntry secured(SecuredEntry::Type type, std::vector<AccessEntry> more = {}) {
    SecuredEntry entry{type,
                       kTrustedInstaller,
                       SecuredEntry::List::Present,
                       {allow(kAdministrators, FILE_ALL_ACCESS), allow(kSystem, GENERIC_ALL),
                        allow(kTrustedInstaller, FILE_ALL_ACCESS), allow(kUsers, kReadAndRun)}};
    entry.accessList.insert(entry.accessList.end(), more.begin(), more.end());
    return entry;
}

struct EntryCase {
    const char* name;
    SecuredEntry entry;
    const char* reason;  // nullptr: trusted
    friend void PrintTo(const EntryCase& value, std::ostream* out) { *out << value.name; }
};

SecuredEntry ownedBy(SecuredEntry entry, const char* owner) {
    entry.owner = owner;
    return entry;
}

SecuredEntry withoutAccessList(SecuredEntry entry) {
    entry.list = SecuredEntry::List::NoList;
    entry.accessList.clear();
    return entry;
}

using Type = SecuredEntry::Type;

const EntryCase kEntryCases[] = {
    {"SystemFile", secured(Type::File), nullptr},
    {"OwnedByAdministrators", ownedBy(secured(Type::File), kAdministrators), nullptr},
    {"OwnedBySystem", ownedBy(secured(Type::File), kSystem), nullptr},
    {"OwnedBySomeoneElse", ownedBy(secured(Type::File), kSomeone), "is owned by S-1-5-21-1-2-3-1001"},
    {"NullAccessListGrantsEverything", withoutAccessList(secured(Type::File)), "no access list"},
    {"UsersMayWrite", secured(Type::File, {allow(kUsers, FILE_WRITE_DATA)}), "can be changed by S-1-5-32-545"},
    {"UsersMayAppend", secured(Type::File, {allow(kUsers, FILE_APPEND_DATA)}), "can be changed by S-1-5-32-545"},
    {"SomeoneMayDelete", secured(Type::File, {allow(kSomeone, DELETE)}), "can be changed by S-1-5-21"},
    {"SomeoneMayChangePermissions", secured(Type::File, {allow(kSomeone, WRITE_DAC)}), "can be changed"},
    {"SomeoneMayTakeOwnership", secured(Type::File, {allow(kSomeone, WRITE_OWNER)}), "can be changed"},
    {"GenericWrite", secured(Type::File, {allow(kAuthenticatedUsers, GENERIC_WRITE)}), "can be changed by S-1-5-11"},
    {"GenericAll", secured(Type::File, {allow(kAuthenticatedUsers, GENERIC_ALL)}), "can be changed by S-1-5-11"},
    {"ModifyAsExplorerGrantsIt", secured(Type::File, {allow(kAuthenticatedUsers, 0x1301BF)}), "can be changed"},
    {"ReadingAndAttributesAreHarmless",
     secured(Type::File, {allow(kSomeone, kReadAndRun | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA)}), nullptr},
    // A deny entry does not cancel a grant in this rule: the order decides that.
    {"DenyDoesNotCancelAGrant",
     secured(Type::File, {{AccessEntry::Type::Deny, kUsers, FILE_WRITE_DATA}, allow(kUsers, FILE_WRITE_DATA)}),
     "can be changed by S-1-5-32-545"},
    {"DenyAloneIsHarmless", secured(Type::File, {{AccessEntry::Type::Deny, kSomeone, GENERIC_ALL}}), nullptr},
    {"InheritOnlyGrantsAreForWhatComesLater",
     secured(Type::Folder,
             {{AccessEntry::Type::Allow, kAuthenticatedUsers, 0x1301BF, AccessEntry::Scope::InheritOnly}}),
     nullptr},
    {"UnknownEntryKind", secured(Type::File, {{AccessEntry::Type::Other, "an entry of type 5", 0}}),
     "of a kind not understood"},
    // As every drive's root allows: a new folder replaces nothing.
    {"FolderUsersMayAddFolders", secured(Type::Folder, {allow(kAuthenticatedUsers, FILE_ADD_SUBDIRECTORY)}), nullptr},
    {"FolderUsersMayAddFiles", secured(Type::Folder, {allow(kUsers, FILE_ADD_FILE)}),
     "folder \"C:\\entry\" can be changed by S-1-5-32-545"},
    {"FolderUsersMayDeleteEntries", secured(Type::Folder, {allow(kUsers, FILE_DELETE_CHILD)}), "can be changed"},
    {"FolderSomeoneMayRenameIt", secured(Type::Folder, {allow(kSomeone, DELETE)}), "can be changed"},
    {"FolderOwnedBySomeoneElse", ownedBy(secured(Type::Folder), kSomeone), "folder \"C:\\entry\" is owned by"},
    {"Link", secured(Type::Link), "is a link or junction"},
    {"Device", secured(Type::Other), "is not a file or folder"},
};

class SecuredEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SecuredEntryTest, OnlyTheTrustedMayChangeAnEntry) {
    const EntryCase& item = GetParam();
    const EntryPlace place =
        item.entry.type == SecuredEntry::Type::Folder ? EntryPlace::HoldsTheFile : EntryPlace::TheFile;
    const Status status = checkSecuredEntry("C:\\entry", item.entry, place);
    if (!item.reason) {
        EXPECT_TRUE(status) << status.message();
        return;
    }
    EXPECT_FALSE(status);
    EXPECT_THAT(status.message(), HasSubstr(item.reason));
}

INSTANTIATE_TEST_SUITE_P(Entries, SecuredEntryTest, ::testing::ValuesIn(kEntryCases),
                         [](const ::testing::TestParamInfo<EntryCase>& instance) { return instance.param.name; });

// A made-up tree: every path it is asked about must be in it.
class TreeReader : public SecurityReader {
public:
    std::map<std::string, SecuredEntry> entries;
    mutable std::vector<std::string> read_;

    Status read(const std::string& path, SecuredEntry& entry) const override {
        read_.push_back(path);
        const auto found = entries.find(path);
        if (found == entries.end()) return Status::failure("no entry " + path);
        entry = found->second;
        return Status::success();
    }
};

class AdministratorTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.entries["C:\\"] = secured(Type::Folder, {allow(kAuthenticatedUsers, FILE_ADD_SUBDIRECTORY)});
        tree_.entries["C:\\Tools"] = secured(Type::Folder);
        tree_.entries["C:\\Tools\\task.exe"] = secured(Type::File);
    }
    Status check(const std::string& path) {
        return checkOnlyAdministratorsCanChange(std::filesystem::path(toWide(path)), tree_);
    }

    TreeReader tree_;
};

TEST_F(AdministratorTreeTest, EveryFolderFromTheRootDownAndTheFileAreChecked) {
    EXPECT_TRUE(check("C:\\Tools\\task.exe"));
    EXPECT_EQ(tree_.read_, (std::vector<std::string>{"C:\\", "C:\\Tools", "C:\\Tools\\task.exe"}));
}

TEST_F(AdministratorTreeTest, ADistrustedEntryAnywhereOnTheWayRefusesTheFile) {
    struct Case {
        const char* path;
        SecuredEntry entry;
        const char* reason;
    };
    const Case cases[] = {
        {"C:\\", secured(Type::Folder, {allow(kUsers, FILE_DELETE_CHILD)}), "folder \"C:\\\""},
        {"C:\\Tools", secured(Type::Folder, {allow(kUsers, FILE_ADD_FILE)}), "folder \"C:\\Tools\""},
        {"C:\\Tools", ownedBy(secured(Type::Folder), kSomeone), "folder \"C:\\Tools\" is owned by"},
        {"C:\\Tools\\task.exe", secured(Type::File, {allow(kUsers, FILE_WRITE_DATA)}), "\"C:\\Tools\\task.exe\""},
        {"C:\\Tools", secured(Type::File), "\"C:\\Tools\" is not a folder"},
        {"C:\\Tools\\task.exe", secured(Type::Folder), "names a folder, not a file"},
        {"C:\\Tools", secured(Type::Link), "link or junction"},
    };
    for (const Case& item : cases) {
        SetUp();
        tree_.entries[item.path] = item.entry;
        const Status status = check("C:\\Tools\\task.exe");
        EXPECT_FALSE(status) << item.path;
        EXPECT_THAT(status.message(), HasSubstr(item.reason)) << item.path;
    }
}

// C:\ProgramData lets every user add files and folders to it (and, by
// inheritance, to folders below that keep its list); the service's own
// folder under it shuts them out.
TEST_F(AdministratorTreeTest, AFileAddedAboveTheHoldingFolderReplacesNothing) {
    const AccessEntry usersAddFiles =
        allow(kUsers, FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES);
    tree_.entries["C:\\ProgramData"] = ownedBy(secured(Type::Folder, {usersAddFiles}), kSystem);
    tree_.entries["C:\\ProgramData\\Quorbel"] = ownedBy(secured(Type::Folder), kAdministrators);
    tree_.entries["C:\\ProgramData\\Quorbel\\db.kdb"] = ownedBy(secured(Type::File), kAdministrators);
    const Status ownFolder = check("C:\\ProgramData\\Quorbel\\db.kdb");
    EXPECT_TRUE(ownFolder) << ownFolder.message();

    tree_.entries["C:\\ProgramData\\Quorbel"] = ownedBy(secured(Type::Folder, {usersAddFiles}), kAdministrators);
    const Status sharedFolder = check("C:\\ProgramData\\Quorbel\\db.kdb");
    EXPECT_FALSE(sharedFolder);
    EXPECT_THAT(sharedFolder.message(), HasSubstr("folder \"C:\\ProgramData\\Quorbel\" can be changed by"));
}

TEST_F(AdministratorTreeTest, DotsAreResolvedBeforeTheWalkAndRelativePathsRefused) {
    EXPECT_TRUE(check("C:\\Tools\\sub\\..\\task.exe"));
    EXPECT_EQ(tree_.read_.back(), "C:\\Tools\\task.exe");
    const Status relative = check("Tools\\task.exe");
    EXPECT_FALSE(relative);
    EXPECT_THAT(relative.message(), HasSubstr("not an absolute path"));
}

TEST_F(AdministratorTreeTest, AnEntryThatCannotBeReadRefusesTheFile) {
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

ProcessToken processToken() {
    ProcessToken result;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return result;
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        LPWSTR text = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
            result.user = fromWide(text);
            ::LocalFree(text);
        }
    }
    TOKEN_ELEVATION elevation{};
    if (::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
        result.elevated = elevation.TokenIsElevated != 0;
    ::CloseHandle(token);
    return result;
}

// Wine makes its descriptors up from the Unix owner and mode: the owner is
// the user, and the access list follows the permission bits.
TEST(SystemSecurityReaderTest, ReadsTheOwnerAndAccessListOfARealFile) {
    testing::TemporaryDirectory directory;
    const std::filesystem::path file = directory / "task.exe";
    testing::writeFileBytes(file, "MZ");
    const ProcessToken token = processToken();
    ASSERT_FALSE(token.user.empty());

    SecuredEntry entry;
    const Status read = SystemSecurityReader().read(fromWide(file.native()), entry);
    ASSERT_TRUE(read) << read.message();
    SecuredEntry folder;
    ASSERT_TRUE(SystemSecurityReader().read(fromWide(directory.path().native()), folder));

    EXPECT_EQ(entry.type, SecuredEntry::Type::File);
    EXPECT_EQ(folder.type, SecuredEntry::Type::Folder);
    // An elevated administrator's new files belong to Administrators.
    EXPECT_THAT(entry.owner, ::testing::AnyOf(token.user, kAdministrators));
    ASSERT_EQ(entry.list, SecuredEntry::List::Present);
    EXPECT_FALSE(entry.accessList.empty());
    const Status missing = SystemSecurityReader().read(fromWide((directory / "missing.exe").native()), entry);
    EXPECT_FALSE(missing);
    EXPECT_THAT(missing.message(), HasSubstr("(error 2)"));
}

// The user's temporary folder is the user's: an elevated process must not
// take a task from it, any other is refused nothing.
TEST(ProcessFileTrustTest, AnElevatedProcessRefusesAFileTheUserCanChange) {
    testing::TemporaryDirectory directory;
    const std::filesystem::path file = directory / "task.exe";
    testing::writeFileBytes(file, "MZ");

    const Status trusted = processFileTrust().check(file);

    if (!processToken().elevated) {
        EXPECT_TRUE(trusted) << trusted.message();
        return;
    }
    EXPECT_FALSE(trusted);
    EXPECT_THAT(trusted.message(), ::testing::AnyOf(HasSubstr("is owned by"), HasSubstr("can be changed by")));
}

}  // namespace
}  // namespace quorbel
