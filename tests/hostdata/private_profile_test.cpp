// Our INI reader and writer against the system's own private-profile
// functions, on the same files.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "hostdata/code_page.h"
#include "hostdata/settings_store.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using testing::readFileBytes;
using testing::TemporaryDirectory;
using testing::writeFileBytes;

// Every system call here uses this one section, the same "[config]" section the store writes, so
// both sides reach the same entries.
constexpr const wchar_t* kSection = L"config";

// GetPrivateProfileStringW copies at most the buffer size minus one wide characters and returns
// how many it copied, without the terminating NUL; sizing the buffer one past
// settings::kValueLimit lets a value of that many characters fit whole, and bounding the view by
// the returned length keeps the NUL out of the result. A missing key yields defaultText, which is
// what MissingValueTest compares against.
std::string systemRead(const std::filesystem::path& file, const std::string& key, const std::string& defaultText) {
    std::vector<wchar_t> buffer(settings::kValueLimit + 1);
    const DWORD length = ::GetPrivateProfileStringW(kSection, toWide(key).c_str(), toWide(defaultText).c_str(),
                                                    buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
    return fromWide(std::wstring_view(buffer.data(), length));
}

// WritePrivateProfileStringW returns nonzero on success; the key is streamed into the failure
// message so a failed call names the entry it was writing.
void systemWrite(const std::filesystem::path& file, const std::string& key, const std::string& value) {
    ASSERT_TRUE(::WritePrivateProfileStringW(kSection, toWide(key).c_str(), toWide(value).c_str(), file.c_str()))
        << key;
}

// The files are shared with the system's functions in the ANSI code page.
class PrivateProfileTest : public ::testing::Test {
protected:
    // Every expectation on raw bytes here is spelled in code page 936, and the system's functions
    // encode non-ASCII text in the ANSI code page, so on any other code page the two sides cannot
    // agree and the test is skipped rather than failed.
    void SetUp() override {
        if (::GetACP() != 936)
            GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 936 (under Wine, set LANG=zh_CN.UTF-8)";
    }

    // Declared before file_ so that it is constructed first; file_ is built from it.
    TemporaryDirectory directory_;
    std::filesystem::path file_ = directory_ / "config.ini";
};

// The system writes every entry first and the store only reads, so any difference comes from how
// the store parses the system's file.
TEST_F(PrivateProfileTest, AFileTheSystemWroteReadsTheSameThroughTheStore) {
    const std::vector<std::pair<std::string, std::string>> entries = {{"shutdownBy", "all"},
                                                                      {"count", "3"},
                                                                      {"shutdownType", "2"},
                                                                      {"run", "on"},
                                                                      {"path", "D:\\备份\\任务.bat /安静"}};
    for (const auto& [key, value] : entries) systemWrite(file_, key, value);

    SettingsStore store(file_);
    for (const auto& [key, value] : entries) EXPECT_EQ(store.read(key, "default"), value) << key;
    // load maps the texts onto Settings: "all" becomes AllHosts, "on" sets runTask and "3" becomes
    // a failure limit of 3.
    const Settings loaded = store.load();
    EXPECT_EQ(loaded.triggerRule, TriggerRule::AllHosts);
    EXPECT_TRUE(loaded.runTask);
    EXPECT_EQ(loaded.failureLimit, 3);
    EXPECT_EQ(loaded.taskCommandLine, "D:\\备份\\任务.bat /安静");

    // Our change keeps the file as the system reads it.
    ASSERT_TRUE(store.write("path", "E:\\关机前.cmd").ok());
    // After the store rewrites one entry, the system must see the new value and still find an
    // untouched neighbour such as shutdownBy.
    EXPECT_EQ(systemRead(file_, "path", "default"), "E:\\关机前.cmd");
    EXPECT_EQ(systemRead(file_, "shutdownBy", "default"), "all");
}

// A new file, as both write it: the same bytes.
TEST_F(PrivateProfileTest, ANewFileIsWrittenAsTheSystemWritesIt) {
    const std::filesystem::path systemFile = directory_ / "system.ini";
    systemWrite(systemFile, "path", "D:\\备份.bat");
    systemWrite(systemFile, "run", "on");
    SettingsStore store(file_);
    ASSERT_TRUE(store.write("path", "D:\\备份.bat").ok());
    ASSERT_TRUE(store.write("run", "on").ok());
    // Both files start empty and receive the same two writes in the same order, so the bytes must
    // match exactly, section header, CRLF line ends and encoding included.
    EXPECT_EQ(readFileBytes(file_), readFileBytes(systemFile));
    EXPECT_EQ(readFileBytes(file_), "[config]\r\npath=D:\\\xB1\xB8\xB7\xDD.bat\r\nrun=on\r\n");
}

// A file of plain ASCII bears no mark of its encoding: the system reads it in
// its code page, and so the store writes into it.
TEST_F(PrivateProfileTest, AnAsciiFileTakesTheSystemCodePage) {
    // With no non-ASCII byte the file gives no hint of its encoding; both copies start from these
    // same bytes.
    const std::string ascii = "[config]\r\nshutdownBy=any\r\ncount=1\r\n";
    const std::filesystem::path systemFile = directory_ / "system.ini";
    writeFileBytes(systemFile, ascii);
    writeFileBytes(file_, ascii);
    systemWrite(systemFile, "path", "C:\\任务\\备份.bat");
    ASSERT_TRUE(SettingsStore(file_).write("path", "C:\\任务\\备份.bat").ok());
    EXPECT_EQ(readFileBytes(file_), readFileBytes(systemFile));
    EXPECT_EQ(systemRead(file_, "path", "default"), "C:\\任务\\备份.bat");
}

// Inherits the code page check of PrivateProfileTest, so each value is skipped together with the
// rest on other code pages.
class ValueWrittenByTheStoreTest : public PrivateProfileTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ValueWrittenByTheStoreTest, ReadsTheSameThroughTheSystem) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.write("path", GetParam()).ok());
    EXPECT_EQ(systemRead(file_, "path", "default"), GetParam());
}

// The values include outer spaces, quotes, an empty string and text that looks like a section
// header, which the store may have to quote so that the system reads back the same text.
INSTANTIATE_TEST_SUITE_P(Values, ValueWrittenByTheStoreTest,
                         ::testing::Values("测试主机", "D:\\备份\\任务.bat --now", "", "a=b;c", "€5",
                                           "  outer spaces  ", "\"quoted\"", "'single'", "[not a section]", "乗"));

struct MissingCase {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    const char* key;
};

class MissingValueTest : public PrivateProfileTest, public ::testing::WithParamInterface<MissingCase> {};

// A non-ASCII default checks that both readers hand back the default text unchanged rather than an
// empty string.
TEST_P(MissingValueTest, GivesTheDefaultThroughBoth) {
    if (GetParam().file) writeFileBytes(file_, *GetParam().file);
    EXPECT_EQ(systemRead(file_, GetParam().key, "默认"), "默认");
    EXPECT_EQ(SettingsStore(file_).read(GetParam().key, "默认"), "默认");
}

// The last case puts the key only after the section has ended, so both readers must stop at the
// next header.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingValueTest,
    ::testing::Values(MissingCase{"NoFile", std::nullopt, "count"}, MissingCase{"EmptyFile", "", "count"},
                      MissingCase{"NoSection", "[other]\r\ncount=5\r\n", "count"},
                      MissingCase{"NoKey", "[config]\r\nrun=on\r\n", "count"},
                      MissingCase{"KeyInALaterSection", "[config]\r\nrun=on\r\n[other]\r\ncount=5\r\n", "count"}),
    [](const ::testing::TestParamInfo<MissingCase>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace quorbel
