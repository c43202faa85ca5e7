/*
 * Checks the file helpers (readWholeFile, replaceFileAtomically, createFileDurably,
 * checkReplaceable, createDirectories) against a fresh temporary directory for each test. Reads
 * report a FileState and a Reason whose kind, numbers and path the tests inspect. Saves return a
 * Status whose reasons kindChain lists from the outer CannotSave inward. The Windows branch covers
 * sharing violations, file attributes and wide paths. The other branch covers modes, umask,
 * ownership and symbolic links, several of them only when run as root. Tests that save also check
 * that nothing but the target is left in the directory.
 */
#include "hostdata/atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "tests/support/exclusive_file_handle.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "tests/support/other_user.h"
#endif

#include "tests/support/reason_chain.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using testing::innermost;
using testing::kindChain;
using testing::readFileBytes;
using testing::TemporaryDirectory;
#ifdef _WIN32
using testing::ExclusiveFileHandle;
#endif
using testing::writeFileBytes;

// Each test gets its own TemporaryDirectory. file_ is declared after directory_ because members
// are initialised in declaration order, and file_ is built from directory_.
class AtomicFileTest : public ::testing::Test {
protected:
    TemporaryDirectory directory_;
    std::filesystem::path file_ = directory_ / "db.kdb";
};

// A directory under the target's name is refused by both the read and the save. Checking that it
// still exists afterwards shows the save never renamed anything over it.
TEST_F(AtomicFileTest, ADirectoryIsNeitherReadNorWrittenOver) {
    std::filesystem::create_directory(file_);
    const FileRead read = readWholeFile(file_);
    EXPECT_EQ(read.state, FileState::Unreadable);
    EXPECT_EQ(read.reason.kind, ReasonKind::NotARegularFile);
    const Status saved = replaceFileAtomically(file_, "new");
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(kindChain(saved.reason()), (std::vector{ReasonKind::CannotSave, ReasonKind::NotARegularFileToReplace}));
    EXPECT_TRUE(std::filesystem::is_directory(file_));
}

// A file past its limit is refused by its size, never read into memory;
// one at the limit is read whole.
TEST_F(AtomicFileTest, AFileLargerThanItsLimitIsRefusedByItsSize) {
    writeFileBytes(file_, std::string(100, 'x'));
    // The limit is inclusive: a file of exactly 100 bytes with a limit of 100 is read whole.
    EXPECT_EQ(readWholeFile(file_, 100).bytes.size(), 100u);
    // 101 is one byte past the limit. 1 << 32 is 4294967296, which shows a size beyond 32 bits is
    // reported in full in the reason's long long number rather than cut short.
    for (const std::uintmax_t size : {std::uintmax_t{101}, std::uintmax_t{1} << 32}) {
        SCOPED_TRACE(size);
        std::filesystem::resize_file(file_, size);
        const FileRead read = readWholeFile(file_, 100);
        EXPECT_EQ(read.state, FileState::Unreadable);
        // A refused file leaves no bytes behind, so a caller cannot act on a partial read.
        EXPECT_TRUE(read.bytes.empty());
        EXPECT_EQ(read.reason.kind, ReasonKind::FileTooLarge);
        // number carries the size found and number2 the limit it broke, so a message can give
        // both.
        EXPECT_EQ(read.reason.number, static_cast<long long>(size));
        EXPECT_EQ(read.reason.number2, 100);
    }
}

#ifdef __linux__
// A file whose size says nothing of what it holds (as the kernel's own
// files) or that grows while it is read: no more than the limit and one
// byte is read.
TEST_F(AtomicFileTest, NoMoreThanTheLimitIsReadOfAFileLargerThanItsSizeSaid) {
    // Procfs files report a size of 0, so only the count of bytes actually read can enforce the
    // limit. The unlimited read first proves this file really holds more than 64 bytes.
    const FileRead whole = readWholeFile("/proc/self/maps");
    ASSERT_EQ(whole.state, FileState::Read);
    ASSERT_GT(whole.bytes.size(), 64u);
    const FileRead read = readWholeFile("/proc/self/maps", 64);
    EXPECT_EQ(read.state, FileState::Unreadable);
    EXPECT_EQ(read.reason.kind, ReasonKind::FileTooLarge);
    // The reported number is the limit plus one (64 + 1 = 65), the count read before stopping, not
    // the file's real length.
    EXPECT_EQ(read.reason.number, 65);
}
#endif

// createFileDurably must fail on an existing name and leave that file's contents as they were.
TEST_F(AtomicFileTest, CreatingNeverReplaces) {
    writeFileBytes(file_, "kept");
    EXPECT_FALSE(createFileDurably(file_, "new").ok());
    EXPECT_EQ(readFileBytes(file_), "kept");
}

// Readers open the file all the time (every decision reads the settings);
// a save must get its rename in between them and a reader must see the old
// file or the new one, never nothing.
TEST_F(AtomicFileTest, SavesAndReadsAtTheSameTimeAllSucceed) {
    // The two contents differ in length (3000 and 5000 bytes), so a read that caught a
    // half-written or mixed file matches neither and is counted as bad.
    const std::string older(3000, 'o');
    const std::string newer(5000, 'n');
    ASSERT_TRUE(replaceFileAtomically(file_, older).ok());
    std::atomic<bool> saving{true};
    int badReads = 0;
    // The reader keeps reading until the saves are done. badReads is read only after join, which
    // orders its writes before that read.
    std::thread reader([&] {
        while (saving) {
            const FileRead read = readWholeFile(file_);
            // Both a failed read and contents that are neither version count as bad.
            if (read.state != FileState::Read || (read.bytes != older && read.bytes != newer)) ++badReads;
        }
    });
    int failedSaves = 0;
    // Round 0 writes newer and the rounds alternate. The last round, 299, is odd and writes older,
    // which is why older is expected at the end.
    for (int round = 0; round < 300; ++round) {
        const Status saved = replaceFileAtomically(file_, round % 2 == 0 ? newer : older);
        if (!saved.ok()) {
            ADD_FAILURE() << saved.message();
            // After four failed saves the loop stops, so a broken save does not spend all 300
            // rounds.
            if (++failedSaves > 3) break;
        }
    }
    saving = false;
    reader.join();
    EXPECT_EQ(badReads, 0);
    EXPECT_EQ(readFileBytes(file_), older);
    // Only db.kdb may remain. Any other entry is a temporary file the save failed to remove or
    // rename.
    for (const auto& entry : std::filesystem::directory_iterator(directory_.path()))
        EXPECT_EQ(entry.path().filename(), "db.kdb") << "a temporary file was left behind";
}

#ifdef _WIN32

// The holder keeps the file open exclusively for 300 ms. The save must wait and retry until the
// handle closes rather than fail at once.
TEST_F(AtomicFileTest, ASaveWaitsForAFileHeldOpenForAMoment) {
    writeFileBytes(file_, "old");
    ExclusiveFileHandle holder(file_);
    ASSERT_TRUE(holder.valid());
    std::thread letGo([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.close();
    });
    const Status saved = replaceFileAtomically(file_, "new");
    letGo.join();
    EXPECT_TRUE(saved.ok()) << saved.message();
    EXPECT_EQ(readFileBytes(file_), "new");
}

// Here the holder never lets go in time. The read fails with the system's sharing violation, and
// the save fails naming the path. Both together must finish within 10 seconds, so every wait is
// bounded.
TEST_F(AtomicFileTest, AFileHeldOpenTooLongIsNeitherReadNorWrittenOverAndSaysWhy) {
    writeFileBytes(file_, "old");
    ExclusiveFileHandle holder(file_);
    ASSERT_TRUE(holder.valid());
    const auto start = std::chrono::steady_clock::now();
    const FileRead read = readWholeFile(file_);
    EXPECT_EQ(read.state, FileState::Unreadable);
    ASSERT_TRUE(read.reason.systemError);
    EXPECT_EQ(read.reason.systemError->code, ERROR_SHARING_VIOLATION);
    const Status saved = replaceFileAtomically(file_, "new");
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.reason().kind, ReasonKind::CannotSave);
    EXPECT_EQ(saved.reason().path, file_.string());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the waits are not bounded";
    // The holder is closed first so that readFileBytes can open the file and confirm the old
    // contents were kept.
    holder.close();
    EXPECT_EQ(readFileBytes(file_), "old");
    for (const auto& entry : std::filesystem::directory_iterator(directory_.path()))
        EXPECT_EQ(entry.path().filename(), "db.kdb") << "a temporary file was left behind";
}

// A replace must carry the hidden attribute over to the new file. A read-only file is refused with
// ReadOnly rather than overwritten, and the attributes are reset so the temporary directory can be
// removed.
TEST_F(AtomicFileTest, AHiddenFileStaysHiddenAndAReadOnlyOneIsLeftAlone) {
    writeFileBytes(file_, "old");
    ASSERT_TRUE(::SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(replaceFileAtomically(file_, "new").ok());
    EXPECT_EQ(readFileBytes(file_), "new");
    EXPECT_TRUE(::GetFileAttributesW(file_.c_str()) & FILE_ATTRIBUTE_HIDDEN);

    ASSERT_TRUE(::SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_READONLY));
    const Status saved = replaceFileAtomically(file_, "newer");
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(kindChain(saved.reason()), (std::vector{ReasonKind::CannotSave, ReasonKind::ReadOnly}));
    EXPECT_EQ(readFileBytes(file_), "new");
    ::SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Both the replace and the durable create must take the path as wide characters; saving twice
// covers both creating the file and replacing it.
TEST_F(AtomicFileTest, PathsOutsideTheAnsiCodePageAreKept) {
    // Not in code page 936: a path narrowed through it would lose them.
    const std::filesystem::path file = directory_.path() / L"\u00E9t\u00E9 \u0928\u092E\u0938\u094D\u0924\u0947.ini";
    const Status saved = replaceFileAtomically(file, "new");
    ASSERT_TRUE(saved.ok()) << saved.message();
    ASSERT_TRUE(replaceFileAtomically(file, "newer").ok());
    EXPECT_EQ(readWholeFile(file).bytes, "newer");
    EXPECT_TRUE(createFileDurably(directory_.path() / L"\u0928.kdb", "x").ok());
    EXPECT_TRUE(std::filesystem::exists(directory_.path() / L"\u0928.kdb"));
}

#else

// lstat reports a link's own mode rather than its target's, which the link tests need to see the
// link is still a link.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// Sets the umask for one test and puts it back.
class ScopedUmask {
public:
    // umask returns the mask it replaces, which is kept so the destructor can put it back.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

// With a umask of 0 nothing is masked off, so getting 0644 shows the mode was chosen by the code
// and not left to the process's mask.
TEST_F(AtomicFileTest, ANewFileIsReadableByAllAndWritableByItsOwnerWhateverTheUmask) {
    ScopedUmask open(0000);
    ASSERT_TRUE(replaceFileAtomically(file_, "new").ok());
    EXPECT_EQ(modeOf(file_) & 07777, 0644u);
    ASSERT_TRUE(createFileDurably(directory_ / "copy", "x").ok());
    EXPECT_EQ(modeOf(directory_ / "copy") & 07777, 0644u);
}

// A file already set to 0600 must stay 0600 after replacement, not take the 0644 given to new
// files.
TEST_F(AtomicFileTest, AnExistingFileKeepsItsPermissions) {
    writeFileBytes(file_, "old");
    ::chmod(file_.c_str(), 0600);
    ASSERT_TRUE(replaceFileAtomically(file_, "new").ok());
    EXPECT_EQ(readFileBytes(file_), "new");
    EXPECT_EQ(modeOf(file_) & 07777, 0600u);
}

// The read must fail with NotARegularFile without opening the pipe in a way that blocks. The save
// is refused, and the name is still a FIFO afterwards.
TEST_F(AtomicFileTest, APipeIsNeitherReadNorWrittenOver) {
    const std::filesystem::path pipe = directory_ / "config.ini";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // A pipe with no writer must not block the read.
    const FileRead read = readWholeFile(pipe);
    EXPECT_EQ(read.state, FileState::Unreadable);
    EXPECT_EQ(read.reason.kind, ReasonKind::NotARegularFile);
    const Status saved = replaceFileAtomically(pipe, "new");
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(kindChain(saved.reason()), (std::vector{ReasonKind::CannotSave, ReasonKind::NotARegularFileToReplace}));
    EXPECT_TRUE(S_ISFIFO(modeOf(pipe)));
}

// A link to a regular file in the same folder, owned by this user, is followed. The target gets
// the new contents while the name stays a link.
TEST_F(AtomicFileTest, ALinkToOwnRegularFileReplacesThatFileAndStaysALink) {
    const std::filesystem::path target = directory_ / "real.kdb";
    writeFileBytes(target, "old");
    std::filesystem::create_symlink(target, file_);
    ASSERT_TRUE(replaceFileAtomically(file_, "new").ok());
    EXPECT_TRUE(S_ISLNK(modeOf(file_)));
    EXPECT_EQ(readFileBytes(target), "new");
}

// A dangling link is refused, and no file appears at the name it points to. A link to a directory
// is refused with LinkToNonFile.
TEST_F(AtomicFileTest, ALinkToNothingOrToADirectoryIsRefused) {
    std::filesystem::create_symlink(directory_ / "nowhere", file_);
    EXPECT_FALSE(replaceFileAtomically(file_, "new").ok());
    EXPECT_FALSE(std::filesystem::exists(directory_ / "nowhere"));

    const std::filesystem::path linkToDirectory = directory_ / "config.ini";
    std::filesystem::create_symlink(directory_.path(), linkToDirectory);
    const Status saved = replaceFileAtomically(linkToDirectory, "new");
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(kindChain(saved.reason()), (std::vector{ReasonKind::CannotSave, ReasonKind::LinkToNonFile}));
}

// Run as root, the target is given to uid 65534. The save through the link is refused, the
// innermost reason carries that owner's uid, and the target's contents and owner are unchanged.
TEST_F(AtomicFileTest, ALinkToAnotherUsersFileIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    const std::filesystem::path target = directory_ / "passwd";
    writeFileBytes(target, "someone else's");
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    std::filesystem::create_symlink(target, file_);
    const Status saved = replaceFileAtomically(file_, "host list");
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(kindChain(saved.reason()), (std::vector{ReasonKind::CannotSave, ReasonKind::LinkToOtherUsersFile}));
    EXPECT_EQ(innermost(saved.reason()).number, 65534);
    EXPECT_EQ(readFileBytes(target), "someone else's");
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
}

// One case of a link at data/db.kdb run as root: where it points, and whether the save may write
// through it.
struct RootLinkCase {
    const char* name;
    const char* target;  // relative to the test's directory, which holds the data directory "data"
    // True only when the target lies inside the data directory "data" or a folder below it.
    bool followed;
};

// Prints the case by name, so gtest shows that instead of the struct's bytes.
void PrintTo(const RootLinkCase& linkCase, std::ostream* out) { *out << linkCase.name; }

class RootLinkTest : public ::testing::TestWithParam<RootLinkCase> {};

// Root owns every system file: the owner rule alone lets a link planted as
// "db.kdb" make root write /etc/shadow.
TEST_P(RootLinkTest, RunAsRootASaveFollowsALinkOnlyInsideItsFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rule applies to root only (run as root to check it)";
    TemporaryDirectory directory;
    std::filesystem::create_directories(directory / "data" / "kept");
    std::filesystem::create_directories(directory / "etc");
    // The target is a 0600 file with secret-looking contents, so a wrong write or mode change is
    // visible.
    const std::filesystem::path target = directory / GetParam().target;
    writeFileBytes(target, "root:secret\n");
    ::chmod(target.c_str(), 0600);
    const std::filesystem::path link = directory / "data" / "db.kdb";
    std::filesystem::create_symlink(target, link);

    // checkReplaceable must give the same verdict as the save itself, so a check made in advance
    // cannot disagree with the real save.
    const Status checked = checkReplaceable(link);
    const Status saved = replaceFileAtomically(link, "host list");
    EXPECT_EQ(checked.ok(), saved.ok()) << checked.message();
    EXPECT_TRUE(S_ISLNK(modeOf(link)));
    if (GetParam().followed) {
        EXPECT_TRUE(saved.ok()) << saved.message();
        EXPECT_EQ(readFileBytes(target), "host list");
        // A followed link keeps the target's own mode 0600 rather than giving it the new-file
        // mode.
        EXPECT_EQ(modeOf(target) & 07777, 0600u);
        return;
    }
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(kindChain(saved.reason()), (std::vector{ReasonKind::CannotSave, ReasonKind::LinkOutsideFolder}));
    // The innermost reason's other field names the data folder the link had to stay within.
    EXPECT_EQ(innermost(saved.reason()).other, (directory / "data").string());
    EXPECT_EQ(readFileBytes(target), "root:secret\n");
}

// etc/shadow lies outside the data folder, and db.kdb beside "data" is a sibling of it; both are
// refused. data/kept/db.kdb lies in a folder below "data" and is followed.
INSTANTIATE_TEST_SUITE_P(Targets, RootLinkTest,
                         ::testing::Values(RootLinkCase{"SystemFile", "etc/shadow", false},
                                           RootLinkCase{"BesideTheFolder", "db.kdb", false},
                                           RootLinkCase{"InAFolderOfTheDataDirectory", "data/kept/db.kdb", true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A link the other user plants in the shared folder, and the path the save is asked to write,
// which may run through that link.
struct PlantedLinkCase {
    const char* name;
    const char* link;     // planted in the shared folder by the other user
    const char* written;  // the file written, relative to the shared folder
};

void PrintTo(const PlantedLinkCase& linkCase, std::ostream* out) { *out << linkCase.name; }

class PlantedLinkTest : public ::testing::TestWithParam<PlantedLinkCase> {};

// "metricsFile=/tmp/q.prom": a second, unprivileged user plants a link in a
// folder everyone may write (sticky, as /tmp is) before the service, run
// as root, writes there. Whatever the link names, root's file, or a folder
// of root's, is never written through it.
TEST_P(PlantedLinkTest, RunAsRootALinkInAFolderOthersWriteIsNeverWrittenThrough) {
    // folderEveryoneWrites gives a sticky, world-writable folder inside the test directory, as
    // /tmp is.
    if (!testing::canActAsOtherUser()) GTEST_SKIP() << "acting as a second user needs root";
    TemporaryDirectory directory;
    const std::filesystem::path shared = testing::folderEveryoneWrites(directory.path());
    // Root's: a file in the shared folder, and a folder of its own.
    const std::filesystem::path rootFile = shared / "root-only";
    writeFileBytes(rootFile, "root:secret\n");
    ::chmod(rootFile.c_str(), 0600);
    std::filesystem::create_directory(directory / "etc");
    writeFileBytes(directory / "etc" / "q.prom", "root:secret\n");
    const std::filesystem::path link = shared / GetParam().link;
    // The q.prom case points the link at root's 0600 file. The others point it at root's folder
    // etc, so writing through it would land in etc.
    const std::filesystem::path target = std::string(GetParam().link) == "q.prom" ? rootFile : directory.path() / "etc";
    // asOtherUser runs the lambda as the second user and returns its text. An empty string means
    // the link was made, while no value means the child did not run.
    const std::optional<std::string> planted = testing::asOtherUser([&] {
        std::error_code error;
        std::filesystem::create_symlink(target, link, error);
        return error ? error.message() : std::string();
    });
    ASSERT_EQ(planted, std::optional<std::string>("")) << "the other user could not plant the link";

    // In two of the cases the link is a folder on the way to the written file, not the file
    // itself.
    const std::filesystem::path written = shared / GetParam().written;
    const Status checked = checkReplaceable(written);
    const Status saved = replaceFileAtomically(written, "quorbel_up 1\n");
    EXPECT_FALSE(checked.ok());
    ASSERT_FALSE(saved.ok());
    // Exactly one cause, LinkInSharedFolder, and it names the planted link rather than the written
    // path.
    ASSERT_EQ(saved.reason().causes.size(), 1u) << saved.message();
    EXPECT_EQ(saved.reason().causes[0].kind, ReasonKind::LinkInSharedFolder) << saved.message();
    EXPECT_EQ(saved.reason().causes[0].path, link.string());
    EXPECT_EQ(readFileBytes(rootFile), "root:secret\n");
    EXPECT_EQ(readFileBytes(directory / "etc" / "q.prom"), "root:secret\n");
    // etc must hold only q.prom: nothing was written or created there, including the y folder of
    // the third case.
    std::vector<std::filesystem::path> inRootsFolder;
    for (const auto& entry : std::filesystem::directory_iterator(directory / "etc")) inRootsFolder.push_back(entry.path());
    EXPECT_EQ(inRootsFolder, std::vector<std::filesystem::path>{directory / "etc" / "q.prom"});
    EXPECT_TRUE(S_ISLNK(modeOf(link)));
}

// In the third case x links to etc, so following it would first create etc/y. The check on etc's
// contents shows that folder was never made.
INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest,
                         ::testing::Values(PlantedLinkCase{"AtTheFileToRootsFileBesideIt", "q.prom", "q.prom"},
                                           PlantedLinkCase{"AtAFolderOnTheWayToRootsFolder", "metrics",
                                                           "metrics/q.prom"},
                                           // Its folders still to be made: none is made in root's.
                                           PlantedLinkCase{"AtAFolderOnTheWayToFoldersStillToBeMade", "x",
                                                           "x/y/q.prom"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The same folder, nothing planted: the file is written as anywhere else.
TEST_F(AtomicFileTest, AFileInAFolderOthersWriteIsWrittenWhenNoLinkIsThere) {
    // perms::all with the sticky bit gives mode 01777, the shape of /tmp.
    const std::filesystem::path shared = directory_ / "tmp";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    // The first save creates q.prom and the second replaces it, so both paths work in a shared
    // folder when no link is there.
    ASSERT_TRUE(replaceFileAtomically(shared / "q.prom", "quorbel_up 1\n").ok());
    EXPECT_EQ(readFileBytes(shared / "q.prom"), "quorbel_up 1\n");
    ASSERT_TRUE(replaceFileAtomically(shared / "q.prom", "quorbel_up 0\n").ok());
    EXPECT_EQ(readFileBytes(shared / "q.prom"), "quorbel_up 0\n");
}

TEST_F(AtomicFileTest, DirectoriesAreCreatedReadableByAllAndWritableByTheOwnerWhateverTheUmask) {
    // Each mask gets its own top folder. std::to_string prints the mask in decimal, so 0077 gives
    // "umask-63".
    for (const mode_t mask : {mode_t{0000}, mode_t{0077}}) {
        ScopedUmask scoped(mask);
        const std::filesystem::path top = directory_ / ("umask-" + std::to_string(mask));
        // Every created level, not just the last, must be 0755 whatever the umask.
        ASSERT_TRUE(createDirectories(top / "var" / "lib").ok());
        for (const std::filesystem::path& created : {top, top / "var", top / "var" / "lib"})
            EXPECT_EQ(modeOf(created) & 07777, 0755u) << created << " under umask " << mask;
        // A save whose parent folder does not exist creates it with the same 0755 mode.
        ASSERT_TRUE(replaceFileAtomically(top / "etc" / "config.ini", "x").ok());
        EXPECT_EQ(modeOf(top / "etc") & 07777, 0755u) << "under umask " << mask;
    }
    // A regular file on the way makes createDirectories fail with CannotCreateDirectory. The
    // reported path begins with that file's path.
    writeFileBytes(directory_ / "file", "");
    const Status refused = createDirectories(directory_ / "file" / "below");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.reason().kind, ReasonKind::CannotCreateDirectory);
    EXPECT_EQ(refused.reason().path.find((directory_ / "file").string()), 0u) << refused.reason().path;
}

// The original has mode 04640, which includes the set-user bit. The copy must get 0640, the rest
// of the mode. Run as root, it also gets the original's owner and group.
TEST_F(AtomicFileTest, ACopyGetsTheOriginalsModeAndRunAsRootItsOwner) {
    ScopedUmask open(0000);
    writeFileBytes(file_, "private");
    ::chmod(file_.c_str(), 04640);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
    }
    const FileRead original = readWholeFile(file_);
    // access carries what readWholeFile learned of the original's mode and owner, which
    // createFileDurably applies to the copy.
    ASSERT_TRUE(original.access);
    const std::filesystem::path copy = directory_ / "db.kdb.damaged";
    ASSERT_TRUE(createFileDurably(copy, original.bytes, original.access).ok());
    EXPECT_EQ(readFileBytes(copy), "private");
    // Never the set-user bit.
    EXPECT_EQ(modeOf(copy) & 07777, 0640u);
    if (!root) return;
    struct stat status {};
    ASSERT_EQ(::stat(copy.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
}

// Run as root, a file owned by uid 65534 keeps that owner and group after replacement, even though
// root makes the new file.
TEST_F(AtomicFileTest, RunAsRootAReplacedFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    writeFileBytes(file_, "old");
    ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(replaceFileAtomically(file_, "new").ok());
    struct stat status {};
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
}

#endif

}  // namespace
}  // namespace quorbel
