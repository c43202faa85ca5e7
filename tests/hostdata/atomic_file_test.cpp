#include "hostdata/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using testing::readFileBytes;
using testing::TemporaryDirectory;
using testing::writeFileBytes;

mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// Sets the umask for one test and puts it back.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

class AtomicFileTest : public ::testing::Test {
protected:
    TemporaryDirectory directory_;
    std::filesystem::path file_ = directory_ / "db.kdb";
};

TEST_F(AtomicFileTest, ANewFileIsReadableByAllAndWritableByItsOwnerWhateverTheUmask) {
    ScopedUmask open(0000);
    ASSERT_TRUE(replaceFileAtomically(file_, "new").ok());
    EXPECT_EQ(modeOf(file_) & 07777, 0644u);
    ASSERT_TRUE(createFileDurably(directory_ / "copy", "x").ok());
    EXPECT_EQ(modeOf(directory_ / "copy") & 07777, 0644u);
}

TEST_F(AtomicFileTest, AnExistingFileKeepsItsPermissions) {
    writeFileBytes(file_, "old");
    ::chmod(file_.c_str(), 0600);
    ASSERT_TRUE(replaceFileAtomically(file_, "new").ok());
    EXPECT_EQ(readFileBytes(file_), "new");
    EXPECT_EQ(modeOf(file_) & 07777, 0600u);
}

TEST_F(AtomicFileTest, ADirectoryOrPipeIsNeitherReadNorWrittenOver) {
    std::filesystem::create_directory(file_);
    const std::filesystem::path pipe = directory_ / "config.ini";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    for (const std::filesystem::path& path : {file_, pipe}) {
        // A pipe with no writer must not block the read.
        const FileRead read = readWholeFile(path);
        EXPECT_EQ(read.state, FileState::Unreadable) << path;
        EXPECT_NE(read.error.find("not a regular file"), std::string::npos) << read.error;
        const Status saved = replaceFileAtomically(path, "new");
        EXPECT_FALSE(saved.ok()) << path;
        EXPECT_NE(saved.message().find("not a regular file"), std::string::npos) << saved.message();
    }
    EXPECT_TRUE(S_ISDIR(modeOf(file_)));
    EXPECT_TRUE(S_ISFIFO(modeOf(pipe)));
}

TEST_F(AtomicFileTest, ALinkToOwnRegularFileReplacesThatFileAndStaysALink) {
    const std::filesystem::path target = directory_ / "real.kdb";
    writeFileBytes(target, "old");
    std::filesystem::create_symlink(target, file_);
    ASSERT_TRUE(replaceFileAtomically(file_, "new").ok());
    EXPECT_TRUE(S_ISLNK(modeOf(file_)));
    EXPECT_EQ(readFileBytes(target), "new");
}

TEST_F(AtomicFileTest, ALinkToNothingOrToADirectoryIsRefused) {
    std::filesystem::create_symlink(directory_ / "nowhere", file_);
    EXPECT_FALSE(replaceFileAtomically(file_, "new").ok());
    EXPECT_FALSE(std::filesystem::exists(directory_ / "nowhere"));

    const std::filesystem::path linkToDirectory = directory_ / "config.ini";
    std::filesystem::create_symlink(directory_.path(), linkToDirectory);
    const Status saved = replaceFileAtomically(linkToDirectory, "new");
    EXPECT_FALSE(saved.ok());
    EXPECT_NE(saved.message().find("not a regular file"), std::string::npos) << saved.message();
}

TEST_F(AtomicFileTest, ALinkToAnotherUsersFileIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    const std::filesystem::path target = directory_ / "passwd";
    writeFileBytes(target, "someone else's");
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    std::filesystem::create_symlink(target, file_);
    const Status saved = replaceFileAtomically(file_, "host list");
    EXPECT_FALSE(saved.ok());
    EXPECT_NE(saved.message().find("belongs to user 65534"), std::string::npos) << saved.message();
    EXPECT_EQ(readFileBytes(target), "someone else's");
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
}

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

TEST_F(AtomicFileTest, CreatingNeverReplaces) {
    writeFileBytes(file_, "kept");
    EXPECT_FALSE(createFileDurably(file_, "new").ok());
    EXPECT_EQ(readFileBytes(file_), "kept");
}

}  // namespace
}  // namespace quorbel
