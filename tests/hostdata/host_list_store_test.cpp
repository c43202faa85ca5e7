/*
 * Tests HostListStore, which loads the list file into a HostTable and remembers what it found: a
 * missing file, an unreadable one or a damaged one. That remembered state rules the later saves. A
 * missing file is created on the first save, and an unreadable one is never written. A damaged one
 * is first copied to a name ending in .damaged, taking a time-stamped name and then a numbered one
 * when the earlier names are taken. The clock is passed in so the time-stamped name is known in
 * advance.
 */
#include "hostdata/host_list_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"

#ifdef _WIN32
#include "tests/support/exclusive_file_handle.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorbel {
namespace {

using testing::readFileBytes;
using testing::TemporaryDirectory;
using testing::writeFileBytes;

// The same record layout as in the file tests: a 17-byte head, the text, then two NUL bytes.
std::string record(char kind, const std::string& text) {
    return std::string(1, kind) + std::string(8, '\xFF') + std::string(8, '\0') + text + std::string(2, '\0');
}

std::string row(const std::string& name, const std::string& address) {
    return record(0, name) + record(1, address) + record(1, "") + record(1, "");
}

std::vector<std::string> addressesOf(const HostTable& table) {
    std::vector<std::string> addresses;
    for (int index = 0; index < table.rowCount(); ++index) addresses.push_back(table.cellText(index, AddressColumn));
    return addresses;
}

// New rows are named "new", and that name appears in the expected bytes.
void addHost(HostTable& table, const std::string& address) {
    const int index = table.appendRow("new", RowState::NotProbed);
    table.setCellText(index, AddressColumn, address);
}

// 12 December 2026, 19:34:05 local time.
std::chrono::system_clock::time_point fixedTime() {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 12;
    local.tm_hour = 19;
    local.tm_min = 34;
    local.tm_sec = 5;
    // A tm_isdst of -1 lets mktime work out daylight saving itself, so the result is that local
    // wall-clock time in any season.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

class HostListStoreTest : public ::testing::Test {
protected:
    TemporaryDirectory directory_;
    std::filesystem::path file_ = directory_ / "db.kdb";
    // store_ is declared after file_ so it is built with the finished path, and it takes fixedTime
    // as its clock.
    HostListStore store_{file_, fixedTime};
    HostTable table_;
};

TEST_F(HostListStoreTest, AMissingFileIsAnEmptyListSavedOnTheFirstChange) {
    table_.appendRow("stale", RowState::NotProbed);
    // Loading clears the stale row even though no file exists.
    const HostListLoad loaded = store_.load(table_);
    EXPECT_EQ(loaded.state, HostListLoad::State::Missing);
    EXPECT_FALSE(loaded.failed());
    EXPECT_EQ(table_.rowCount(), 0);
    addHost(table_, "127.0.0.1");
    ASSERT_TRUE(store_.save(table_).ok());
    // One row gives its 86 bytes followed by a single trailer value.
    EXPECT_EQ(readFileBytes(file_), row("new", "127.0.0.1") + "\\0");
}

TEST_F(HostListStoreTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    std::filesystem::create_directory(file_);
    std::vector<std::filesystem::path> unreadable = {file_};
#ifndef _WIN32
    std::filesystem::create_directory(directory_ / "pipe");
    const std::filesystem::path pipe = directory_ / "pipe" / "db.kdb";
    // A FIFO at the path is a second kind of entry that cannot be read as a list.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    unreadable.push_back(pipe);
#endif
    for (const std::filesystem::path& path : unreadable) {
        HostListStore store(path);
        HostTable table;
        const HostListLoad loaded = store.load(table);
        EXPECT_EQ(loaded.state, HostListLoad::State::Unreadable) << path;
        EXPECT_EQ(loaded.reason.kind, ReasonKind::HostListUnreadable);
        EXPECT_EQ(loaded.reason.path, path.string());
        // The change stays in memory; the save says why it is refused.
        addHost(table, "127.0.0.1");
        // Saving is refused because of what load found, and the single cause names that.
        const Status saved = store.save(table);
        EXPECT_FALSE(saved.ok());
        EXPECT_EQ(saved.reason().kind, ReasonKind::CannotSave);
        ASSERT_EQ(saved.reason().causes.size(), 1u);
        EXPECT_EQ(saved.reason().causes[0].kind, ReasonKind::UnreadableAtStart);
        EXPECT_EQ(table.rowCount(), 1);
    }
    // Neither the directory nor the FIFO was replaced by a file.
    EXPECT_TRUE(std::filesystem::is_directory(file_));
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
#endif
}

// On Linux a file without read permission; on Windows one that another
// program holds open without sharing it.
TEST_F(HostListStoreTest, AFileThatCannotBeOpenedIsNeverWrittenOver) {
    writeFileBytes(file_, row("a", "127.0.0.1") + "\\0");
#ifdef _WIN32
    testing::ExclusiveFileHandle holder(file_);
    ASSERT_TRUE(holder.valid());
#else
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file; a directory and a pipe stand in for it above";
    ::chmod(file_.c_str(), 0200);
#endif
    // Mode 0200 is write-only for the owner, so opening the file for reading fails.
    EXPECT_EQ(store_.load(table_).state, HostListLoad::State::Unreadable);
#ifdef _WIN32
    holder.close();
#else
    ::chmod(file_.c_str(), 0600);
#endif
    // Access is restored before saving, yet the save is still refused: the refusal comes from the
    // failed load, not from trying the file again.
    EXPECT_FALSE(store_.save(table_).ok());
    EXPECT_EQ(readFileBytes(file_), row("a", "127.0.0.1") + "\\0");
}

TEST_F(HostListStoreTest, ADamagedFileIsKeptAsideBeforeItIsRewritten) {
    const std::string damaged = row("a", "127.0.0.1") + std::string(300, '\0');
    writeFileBytes(file_, damaged);
    const HostListLoad loaded = store_.load(table_);
    EXPECT_EQ(loaded.state, HostListLoad::State::Damaged);
    EXPECT_EQ(loaded.reason.kind, ReasonKind::HostListDamaged);
    EXPECT_EQ(loaded.reason.path, file_.string());
    // The damage offset, 86, is where the zero bytes begin, after the one whole row.
    EXPECT_EQ(loaded.reason.number, static_cast<long long>(row("a", "127.0.0.1").size()));
    EXPECT_EQ(addressesOf(table_), std::vector<std::string>{"127.0.0.1"});

    addHost(table_, "127.0.0.2");
    ASSERT_TRUE(store_.save(table_).ok());
    // The copy holds the damaged bytes exactly as they were, zeros included.
    EXPECT_EQ(readFileBytes(directory_ / "db.kdb.damaged"), damaged);
    EXPECT_EQ(readFileBytes(file_), row("a", "127.0.0.1") + row("new", "127.0.0.2") + "\\0\\0");

    // Later saves of the mended list copy nothing more.
    ASSERT_TRUE(store_.save(table_).ok());
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory_.path())) ++entries;
    // Only the list and one copy are in the folder, so the copy is made once, not on every save.
    EXPECT_EQ(entries, 2);
}

// In a folder named in Chinese: the time-stamped name is made as text, and
// on Windows text made back into a path must not go through the ANSI code page.
TEST_F(HostListStoreTest, AnEarlierDamagedCopyIsKeptAndTheNewOneIsTimeStamped) {
    const std::filesystem::path folder = directory_.path() / u8"\u4efb\u52a1";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::filesystem::path file = folder / "db.kdb";
    HostListStore store{file, fixedTime};
    writeFileBytes(folder / "db.kdb.damaged", "first");
    // Both the plain copy name and the time-stamped one are taken, so the new copy gets a -2
    // suffix.
    writeFileBytes(folder / "db.kdb.damaged-20261212-193405", "second");
    const std::string damaged(64, '\0');
    writeFileBytes(file, damaged);
    EXPECT_EQ(store.load(table_).state, HostListLoad::State::Damaged);
    // All zeros give no rows, so the mended file saved next is empty.
    EXPECT_EQ(table_.rowCount(), 0);
    ASSERT_TRUE(store.save(table_).ok());
    EXPECT_EQ(readFileBytes(folder / "db.kdb.damaged"), "first");
    EXPECT_EQ(readFileBytes(folder / "db.kdb.damaged-20261212-193405"), "second");
    EXPECT_EQ(readFileBytes(folder / "db.kdb.damaged-20261212-193405-2"), damaged);
    EXPECT_EQ(readFileBytes(file), "");
}

TEST_F(HostListStoreTest, NoSaveWhenTheDamagedFileCannotBeKeptAside) {
    // A name so long that no copy name beside it fits the file system's limit.
    const std::filesystem::path file = directory_ / std::string(250, 'd');
    const std::string damaged(64, '\0');
    writeFileBytes(file, damaged);
    HostListStore store(file);
    EXPECT_EQ(store.load(table_).state, HostListLoad::State::Damaged);
    // The copy cannot be made, so the save is refused and the damaged file stays exactly as it
    // was.
    const Status saved = store.save(table_);
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.reason().kind, ReasonKind::CannotSave);
    ASSERT_EQ(saved.reason().causes.size(), 1u);
    EXPECT_EQ(saved.reason().causes[0].kind, ReasonKind::DamagedCopyNotKept);
    EXPECT_EQ(readFileBytes(file), damaged);
}

#ifndef _WIN32
TEST_F(HostListStoreTest, ADamagedFilesCopyIsNoMoreOpenThanTheFile) {
    writeFileBytes(file_, std::string(64, '\0'));
    ::chmod(file_.c_str(), 0600);
    EXPECT_EQ(store_.load(table_).state, HostListLoad::State::Damaged);
    ASSERT_TRUE(store_.save(table_).ok());
    struct stat status {};
    ASSERT_EQ(::stat((directory_ / "db.kdb.damaged").c_str(), &status), 0);
    // The mask 07777 keeps the permission and special bits, so the copy's mode must be exactly
    // 0600, the same as the file's.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// As the desktop program run as root found it: a "db.kdb" linked to
// /etc/shadow (a stand-in here) read as a damaged list, and the first Delete
// emptied the target and copied its lines to a file all could read.
TEST_F(HostListStoreTest, RunAsRootALinkOutOfTheFolderIsNeitherWrittenNorCopied) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rule applies to root only (run as root to check it)";
    TemporaryDirectory system;
    const std::filesystem::path shadow = system / "shadow";
    const std::string secrets = "root:$6$salt$hash:19000:0:99999:7:::\n";
    writeFileBytes(shadow, secrets);
    ::chmod(shadow.c_str(), 0600);
    // file_ becomes a symbolic link to a file in another directory.
    std::filesystem::create_symlink(shadow, file_);

    ASSERT_EQ(store_.load(table_).state, HostListLoad::State::Damaged);
    addHost(table_, "127.0.0.1");
    const Status saved = store_.save(table_);
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.reason().kind, ReasonKind::CannotSave);
    ASSERT_EQ(saved.reason().causes.size(), 1u);
    // The save is refused with LinkOutsideFolder, and the linked file keeps its bytes.
    EXPECT_EQ(saved.reason().causes[0].kind, ReasonKind::LinkOutsideFolder);
    EXPECT_EQ(readFileBytes(shadow), secrets);
    // The folder must hold only the link, so no damaged copy was made beside it.
    for (const auto& entry : std::filesystem::directory_iterator(directory_.path()))
        EXPECT_EQ(entry.path(), file_) << "written beside the link";
}
#endif

}  // namespace
}  // namespace quorbel
