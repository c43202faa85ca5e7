#include "shutdown/root_file_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using Type = PathEntry::Type;

constexpr uid_t kRoot = 0;
constexpr uid_t kOperator = 1000;

// A made-up tree: path -> entry.
class TreeEntryReader : public EntryReader {
public:
    explicit TreeEntryReader(std::map<std::string, PathEntry> entries) : entries_(std::move(entries)) {}
    Status read(const std::string& path, PathEntry& entry) const override {
        const auto found = entries_.find(path);
        if (found == entries_.end()) return Status::failure("cannot look at \"" + path + "\": no such entry");
        entry = found->second;
        return Status::success();
    }

private:
    std::map<std::string, PathEntry> entries_;
};

PathEntry folder(uid_t owner, mode_t mode) { return {Type::Directory, owner, mode, {}}; }
PathEntry file(uid_t owner, mode_t mode) { return {Type::RegularFile, owner, mode, {}}; }
PathEntry link(uid_t owner, std::string target) { return {Type::SymbolicLink, owner, 0777, std::move(target)}; }

// A sound tree that each case changes in one place.
std::map<std::string, PathEntry> soundTree() {
    return {
        {"/", folder(kRoot, 0755)},
        {"/opt", folder(kRoot, 0755)},
        {"/opt/quorbel", folder(kRoot, 0755)},
        {"/opt/quorbel/config.ini", file(kRoot, 0644)},
        {"/opt/quorbel/task.sh", file(kRoot, 0700)},
        {"/tmp", folder(kRoot, 01777)},
        {"/home", folder(kRoot, 0755)},
        {"/home/operator", folder(kOperator, 0755)},
    };
}

struct TrustCase {
    const char* name;
    std::map<std::string, PathEntry> changes;
    const char* path;
    const char* refusal;  // nullptr: trusted
    friend void PrintTo(const TrustCase& value, std::ostream* out) { *out << value.name; }
};

const TrustCase kTrustCases[] = {
    {"RootOwnedFileInRootFolders", {}, "/opt/quorbel/config.ini", nullptr},
    {"ReadableByAllIsFine", {{"/opt/quorbel/task.sh", file(kRoot, 0755)}}, "/opt/quorbel/task.sh", nullptr},
    {"DotAndDotDotAreWalked", {}, "/opt/./quorbel/../quorbel/task.sh", nullptr},
    {"FileWritableByOthers",
     {{"/opt/quorbel/config.ini", file(kRoot, 0646)}},
     "/opt/quorbel/config.ini",
     "\"/opt/quorbel/config.ini\" is writable by group or others"},
    {"FileWritableByGroup",
     {{"/opt/quorbel/task.sh", file(kRoot, 0770)}},
     "/opt/quorbel/task.sh",
     "writable by group or others"},
    {"FileOwnedByAnotherUser",
     {{"/opt/quorbel/task.sh", file(kOperator, 0700)}},
     "/opt/quorbel/task.sh",
     "\"/opt/quorbel/task.sh\" is owned by uid 1000, not root"},
    {"FolderWritableByOthers",
     {{"/opt/quorbel", folder(kRoot, 0777)}},
     "/opt/quorbel/task.sh",
     "folder \"/opt/quorbel\" is writable by group or others"},
    {"FolderHigherUpOwnedByAnotherUser",
     {{"/opt", folder(kOperator, 0755)}},
     "/opt/quorbel/config.ini",
     "folder \"/opt\" is owned by uid 1000, not root"},
    {"RootFolderWritableByGroup",
     {{"/", folder(kRoot, 0775)}},
     "/opt/quorbel/config.ini",
     "folder \"/\" is writable by group or others"},
    {"RootFileInStickyFolder", {{"/tmp/task.sh", file(kRoot, 0755)}}, "/tmp/task.sh", nullptr},
    {"OtherUsersFileInStickyFolder",
     {{"/tmp/task.sh", file(kOperator, 0755)}},
     "/tmp/task.sh",
     "\"/tmp/task.sh\" is in the sticky folder \"/tmp\" and owned by uid 1000, not root"},
    {"StickyFolderOwnedByAnotherUser",
     {{"/tmp", folder(kOperator, 01777)}, {"/tmp/task.sh", file(kRoot, 0755)}},
     "/tmp/task.sh",
     "folder \"/tmp\" is owned by uid 1000, not root"},
    {"NotAFile", {}, "/opt/quorbel", "\"/opt/quorbel\" is not a regular file"},
    {"EndsInDotDot", {}, "/opt/quorbel/..", "names a folder"},
    {"FolderOnTheWayIsAFile", {}, "/opt/quorbel/config.ini/task.sh", "\"/opt/quorbel/config.ini\" is not a folder"},
    {"MissingEntry", {}, "/opt/quorbel/missing.sh", "cannot look at \"/opt/quorbel/missing.sh\""},
    {"Relative", {}, "opt/quorbel/task.sh", "not an absolute path"},
    // Links: what they lead to counts, and so does every folder on the way.
    {"LinkToATrustedFile",
     {{"/usr", folder(kRoot, 0755)}, {"/usr/task", link(kRoot, "../opt/quorbel/task.sh")}},
     "/usr/task",
     nullptr},
    {"AbsoluteLinkInTheMiddle", {{"/srv", link(kRoot, "/opt/quorbel")}}, "/srv/task.sh", nullptr},
    {"LinkToAnUntrustedFile",
     {{"/usr", folder(kRoot, 0755)},
      {"/usr/task", link(kRoot, "/opt/quorbel/task.sh")},
      {"/opt/quorbel/task.sh", file(kRoot, 0666)}},
     "/usr/task",
     "\"/opt/quorbel/task.sh\" is writable by group or others"},
    {"LinkInAFolderAnotherUserOwns",
     {{"/home/operator/task", link(kOperator, "/opt/quorbel/task.sh")}},
     "/home/operator/task",
     "folder \"/home/operator\" is owned by uid 1000, not root"},
    {"LinkThroughAFolderAnotherUserOwns",
     {{"/srv", link(kRoot, "/home/operator/tasks")},
      {"/home/operator/tasks", folder(kRoot, 0755)},
      {"/home/operator/tasks/task.sh", file(kRoot, 0755)}},
     "/srv/task.sh",
     "folder \"/home/operator\" is owned by uid 1000, not root"},
    {"OtherUsersLinkInStickyFolder",
     {{"/tmp/task", link(kOperator, "/opt/quorbel/task.sh")}},
     "/tmp/task",
     "\"/tmp/task\" is in the sticky folder \"/tmp\" and owned by uid 1000, not root"},
    {"LinkLoop", {{"/tmp/a", link(kRoot, "b")}, {"/tmp/b", link(kRoot, "a")}}, "/tmp/a", "too many symbolic links"},
};

class FileTrustTableTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(FileTrustTableTest, OnlyRootCanChangeWhatIsTrusted) {
    const TrustCase& trust = GetParam();
    std::map<std::string, PathEntry> tree = soundTree();
    for (const auto& [path, entry] : trust.changes) tree[path] = entry;

    const Status checked = checkOnlyRootCanChange(trust.path, TreeEntryReader(tree));

    if (!trust.refusal) {
        EXPECT_TRUE(checked) << checked.message();
        return;
    }
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.message().find(trust.refusal), std::string::npos) << checked.message();
}

INSTANTIATE_TEST_SUITE_P(Trees, FileTrustTableTest, ::testing::ValuesIn(kTrustCases),
                         [](const ::testing::TestParamInfo<TrustCase>& instance) { return instance.param.name; });

// On the real file system, as root: the temporary folder is root's, so
// only what the test changes decides.
TEST(ProcessFileTrustTest, AsRootRefusesFilesOthersCanChange) {
    if (geteuid() != 0) GTEST_SKIP() << "the rule applies only to root (run as root to check it on real files)";
    testing::TemporaryDirectory directory;
    const std::filesystem::path task = directory / "task.sh";
    testing::writeFileBytes(task, "#!/bin/sh\n");
    ASSERT_EQ(chmod(task.c_str(), 0755), 0);
    const std::filesystem::path link = directory / "link";
    std::filesystem::create_symlink(task, link);
    const FileTrust& trust = processFileTrust();

    EXPECT_TRUE(trust.check(task)) << trust.check(task).message();
    EXPECT_TRUE(trust.check(link)) << trust.check(link).message();

    ASSERT_EQ(chmod(task.c_str(), 0757), 0);
    EXPECT_FALSE(trust.check(link));
    ASSERT_EQ(chmod(task.c_str(), 0755), 0);

    ASSERT_EQ(chown(task.c_str(), 65534, 0), 0);
    const Status owned = trust.check(task);
    ASSERT_FALSE(owned);
    EXPECT_NE(owned.message().find("owned by uid 65534"), std::string::npos) << owned.message();
    ASSERT_EQ(chown(task.c_str(), 0, 0), 0);

    ASSERT_EQ(chmod(directory.path().c_str(), 0777), 0);
    EXPECT_FALSE(trust.check(task));
}

}  // namespace
}  // namespace quorbel
