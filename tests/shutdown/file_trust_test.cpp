/*
 * Tests the rule that a file is trusted only when nothing but root can change it. The rule is
 * applied to a made-up tree through an EntryReader, and to real files when the test runs as root.
 * Each table case starts from a tree where everything passes, overrides or adds entries, and names
 * the expected refusal: the reason, the entry where the check stopped, and the other owner's user
 * id where there is one. The cases show that the file and every folder on its way are looked at,
 * that group or other write bits refuse, that sticky folders are treated apart, and that links are
 * followed with their own folders checked too.
 */
#include "shutdown/root_file_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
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
    // Any path outside the map is treated as a missing entry: the result is CannotLookAt with
    // ENOENT, as a failed look at the real file system might give.
    Result<PathEntry> read(const std::string& path) const override {
        const auto found = entries_.find(path);
        if (found == entries_.end())
            return Result<PathEntry>::failure(
                Reason::at(ReasonKind::CannotLookAt, path).withSystemError(errnoError(ENOENT)));
        return found->second;
    }

private:
    std::map<std::string, PathEntry> entries_;
};

PathEntry folder(uid_t owner, mode_t mode) { return {Type::Directory, owner, mode, {}}; }
PathEntry file(uid_t owner, mode_t mode) { return {Type::RegularFile, owner, mode, {}}; }
// A link's mode is fixed at 0777, and its target is kept as written, relative or absolute.
PathEntry link(uid_t owner, std::string target) { return {Type::SymbolicLink, owner, 0777, std::move(target)}; }

// A sound tree that each case changes in one place.
std::map<std::string, PathEntry> soundTree() {
    // /tmp is sticky and writable by all (01777). /home/operator belongs to the operator.
    // Everything else is root's, with no group or other write bits.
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

// Why a file is not trusted: the entry on its way that is not, and for an
// entry of another user's, that user.
struct Refusal {
    ReasonKind kind;
    const char* path;
    // This is set only when the refusing entry belongs to a user other than root.
    std::optional<long long> owner{};
};

struct TrustCase {
    const char* name;
    std::map<std::string, PathEntry> changes;
    const char* path;
    std::optional<Refusal> refusal;  // none: trusted
    friend void PrintTo(const TrustCase& value, std::ostream* out) { *out << value.name; }
};

// The modes 0646 and 0770 refuse a file by their other and group write bits. A sticky /tmp passes
// root's file but not another user's. The relative target "../opt/quorbel/task.sh" from /usr
// resolves to the trusted script. LinkThroughAFolderAnotherUserOwns is refused at /home/operator
// even though the tasks folder itself is root's. LinkLoop, a to b to a, stops with TooManyLinks at
// /tmp/a.
const TrustCase kTrustCases[] = {
    {"RootOwnedFileInRootFolders", {}, "/opt/quorbel/config.ini", std::nullopt},
    {"ReadableByAllIsFine", {{"/opt/quorbel/task.sh", file(kRoot, 0755)}}, "/opt/quorbel/task.sh", std::nullopt},
    {"DotAndDotDotAreWalked", {}, "/opt/./quorbel/../quorbel/task.sh", std::nullopt},
    {"FileWritableByOthers",
     {{"/opt/quorbel/config.ini", file(kRoot, 0646)}},
     "/opt/quorbel/config.ini",
     Refusal{ReasonKind::FileWritableByOthers, "/opt/quorbel/config.ini"}},
    {"FileWritableByGroup",
     {{"/opt/quorbel/task.sh", file(kRoot, 0770)}},
     "/opt/quorbel/task.sh",
     Refusal{ReasonKind::FileWritableByOthers, "/opt/quorbel/task.sh"}},
    {"FileOwnedByAnotherUser",
     {{"/opt/quorbel/task.sh", file(kOperator, 0700)}},
     "/opt/quorbel/task.sh",
     Refusal{ReasonKind::FileOwnedByOther, "/opt/quorbel/task.sh", kOperator}},
    {"FolderWritableByOthers",
     {{"/opt/quorbel", folder(kRoot, 0777)}},
     "/opt/quorbel/task.sh",
     Refusal{ReasonKind::FolderWritableByOthers, "/opt/quorbel"}},
    {"FolderHigherUpOwnedByAnotherUser",
     {{"/opt", folder(kOperator, 0755)}},
     "/opt/quorbel/config.ini",
     Refusal{ReasonKind::FolderOwnedByOther, "/opt", kOperator}},
    {"RootFolderWritableByGroup",
     {{"/", folder(kRoot, 0775)}},
     "/opt/quorbel/config.ini",
     Refusal{ReasonKind::FolderWritableByOthers, "/"}},
    {"RootFileInStickyFolder", {{"/tmp/task.sh", file(kRoot, 0755)}}, "/tmp/task.sh", std::nullopt},
    {"OtherUsersFileInStickyFolder",
     {{"/tmp/task.sh", file(kOperator, 0755)}},
     "/tmp/task.sh",
     Refusal{ReasonKind::StickyFolderEntry, "/tmp/task.sh", kOperator}},
    {"StickyFolderOwnedByAnotherUser",
     {{"/tmp", folder(kOperator, 01777)}, {"/tmp/task.sh", file(kRoot, 0755)}},
     "/tmp/task.sh",
     Refusal{ReasonKind::FolderOwnedByOther, "/tmp", kOperator}},
    {"NotAFile", {}, "/opt/quorbel", Refusal{ReasonKind::FileNotRegular, "/opt/quorbel"}},
    {"EndsInDotDot", {}, "/opt/quorbel/..", Refusal{ReasonKind::NamesAFolder, "/opt/quorbel/.."}},
    {"FolderOnTheWayIsAFile", {}, "/opt/quorbel/config.ini/task.sh", Refusal{ReasonKind::NotAFolder, "/opt/quorbel/config.ini"}},
    {"MissingEntry", {}, "/opt/quorbel/missing.sh", Refusal{ReasonKind::CannotLookAt, "/opt/quorbel/missing.sh"}},
    {"Relative", {}, "opt/quorbel/task.sh", Refusal{ReasonKind::NotAbsolutePath, "opt/quorbel/task.sh"}},
    // Links: what they lead to counts, and so does every folder on the way.
    {"LinkToATrustedFile",
     {{"/usr", folder(kRoot, 0755)}, {"/usr/task", link(kRoot, "../opt/quorbel/task.sh")}},
     "/usr/task",
     std::nullopt},
    {"AbsoluteLinkInTheMiddle", {{"/srv", link(kRoot, "/opt/quorbel")}}, "/srv/task.sh", std::nullopt},
    {"LinkToAnUntrustedFile",
     {{"/usr", folder(kRoot, 0755)},
      {"/usr/task", link(kRoot, "/opt/quorbel/task.sh")},
      {"/opt/quorbel/task.sh", file(kRoot, 0666)}},
     "/usr/task",
     Refusal{ReasonKind::FileWritableByOthers, "/opt/quorbel/task.sh"}},
    {"LinkInAFolderAnotherUserOwns",
     {{"/home/operator/task", link(kOperator, "/opt/quorbel/task.sh")}},
     "/home/operator/task",
     Refusal{ReasonKind::FolderOwnedByOther, "/home/operator", kOperator}},
    {"LinkThroughAFolderAnotherUserOwns",
     {{"/srv", link(kRoot, "/home/operator/tasks")},
      {"/home/operator/tasks", folder(kRoot, 0755)},
      {"/home/operator/tasks/task.sh", file(kRoot, 0755)}},
     "/srv/task.sh",
     Refusal{ReasonKind::FolderOwnedByOther, "/home/operator", kOperator}},
    {"OtherUsersLinkInStickyFolder",
     {{"/tmp/task", link(kOperator, "/opt/quorbel/task.sh")}},
     "/tmp/task",
     Refusal{ReasonKind::StickyFolderEntry, "/tmp/task", kOperator}},
    {"LinkLoop", {{"/tmp/a", link(kRoot, "b")}, {"/tmp/b", link(kRoot, "a")}}, "/tmp/a", Refusal{ReasonKind::TooManyLinks, "/tmp/a"}},
};

class FileTrustTableTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(FileTrustTableTest, OnlyRootCanChangeWhatIsTrusted) {
    const TrustCase& trust = GetParam();
    std::map<std::string, PathEntry> tree = soundTree();
    // Each changed entry replaces the sound one or adds a new one, so each case differs from the
    // sound tree only where it says.
    for (const auto& [path, entry] : trust.changes) tree[path] = entry;

    const Status checked = checkOnlyRootCanChange(trust.path, TreeEntryReader(tree));

    if (!trust.refusal) {
        EXPECT_TRUE(checked) << checked.message();
        return;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.reason().kind, trust.refusal->kind) << checked.message();
    EXPECT_EQ(checked.reason().path, trust.refusal->path) << checked.message();
    // A refusal that names no owner must carry no number at all, not just any number.
    EXPECT_EQ(checked.reason().number, trust.refusal->owner) << checked.message();
}

INSTANTIATE_TEST_SUITE_P(Trees, FileTrustTableTest, ::testing::ValuesIn(kTrustCases),
                         [](const ::testing::TestParamInfo<TrustCase>& instance) { return instance.param.name; });

// On the real file system, as root: the temporary folder is root's, so
// only what the test changes decides.
TEST(ProcessFileTrustTest, AsRootRefusesFilesOthersCanChange) {
    // The check can only be tried on real files when running as root, because the test must change
    // files to other owners.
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

    // Write access for others on the target must make the link fail too, which shows the link's
    // target is what gets checked. The mode is put back afterwards so the next step starts from a
    // trusted file.
    ASSERT_EQ(chmod(task.c_str(), 0757), 0);
    EXPECT_FALSE(trust.check(link));
    ASSERT_EQ(chmod(task.c_str(), 0755), 0);

    // The file goes to user 65534 and back to root, so only the ownership step decides this
    // result.
    ASSERT_EQ(chown(task.c_str(), 65534, 0), 0);
    const Status owned = trust.check(task);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.reason().kind, ReasonKind::FileOwnedByOther) << owned.message();
    EXPECT_EQ(owned.reason().number, 65534);
    ASSERT_EQ(chown(task.c_str(), 0, 0), 0);

    // Once the folder holding the file is writable by all, the file is refused even though the
    // file itself is unchanged.
    ASSERT_EQ(chmod(directory.path().c_str(), 0777), 0);
    EXPECT_FALSE(trust.check(task));
}

}  // namespace
}  // namespace quorbel
