// The systemd unit, checked offline by systemd-analyze in a root of the
// test's own: nothing here asks the machine's service manager.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/network_namespace.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

namespace fs = std::filesystem;

TEST(ServiceUnitTest, SystemdAnalyzeVerifiesTheUnitWithTheProgramWhereItExpectsIt) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "needs systemd-analyze (package systemd)";
    testing::TemporaryDirectory root;
    fs::create_directories(root / "usr/sbin");
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib/systemd/system");
    fs::copy_file(QUORBEL_DAEMON_PATH, root / "usr/sbin/quorbeld");
    fs::copy_file("/bin/kill", root / "bin/kill");
    fs::copy_file(QUORBEL_UNIT_PATH, root / "lib/systemd/system/quorbel.service");
    // The targets the unit is ordered and wanted by.
    for (const fs::directory_entry& entry : fs::directory_iterator("/lib/systemd/system"))
        if (entry.path().extension() == ".target" && entry.is_regular_file())
            fs::copy_file(entry.path(), root / "lib/systemd/system" / entry.path().filename());

    const testing::ProgramRun run = testing::runProgram(
        // The man pages the unit names come with the package; its test looks them up.
        {"systemd-analyze", "verify", "--man=no", "--root=" + root.path().string(),
         "/lib/systemd/system/quorbel.service"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
}

}  // namespace
}  // namespace quorbel
