/*
 * Tests the settings store against a fresh temporary directory, with the store bound to config.ini
 * inside it. Each test places bytes on disk with writeFileBytes, goes through read, write, load or
 * save, and then compares the raw bytes with readFileBytes or reads them back through the store.
 * Expected bytes for new or plain ASCII files differ by platform: on Windows they use CRLF and
 * code page 936, elsewhere LF and UTF-8. The cases cover how text maps to Settings fields, keeping
 * unrecognised text on resave, encoding and line-end detection, refusals that leave the file
 * untouched, and readers and writers on several threads.
 */
#include "hostdata/settings_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hostdata/code_page.h"
#include "tests/support/reason_chain.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using testing::readFileBytes;
using testing::TemporaryDirectory;
using testing::writeFileBytes;
using namespace std::string_literals;

// The fixtures sit next to this source file.
const std::filesystem::path kFixtures = std::filesystem::path(__FILE__).parent_path() / "fixtures";

// A new file is written as the system's own INI functions would write it.
#ifdef _WIN32
const std::string kNewFileWithPath = "[config]\r\npath=\xB2\xE2\r\n";  // 测 in code page 936
// 任务, 备份 in code page 936: a file of plain ASCII is the system's code page.
const std::string kAsciiFileWithTaskPath = "[config]\r\nrun=on\r\npath=C:\\\xC8\xCE\xCE\xF1\\\xB1\xB8\xB7\xDD.bat\r\n";
// The same script name as it is written into a plain ASCII file, which on Windows takes code page
// 936 bytes.
const std::string kBackupScriptInAsciiFile = "\xB1\xB8\xB7\xDD.sh";  // 备份.sh
const std::string kNewFileWithRun = "[config]\r\nrun=on\r\n";
// What saving default Settings writes when there is no file yet: all five keys in this fixed
// order, with an empty path.
const std::string kNewFileWithDefaults =
    "[config]\r\nshutdownBy=any\r\ncount=1\r\nshutdownType=1\r\nrun=off\r\npath=\r\n";
#else
// Off Windows a new file is UTF-8 with LF line ends, so the character is stored as its own UTF-8
// bytes.
const std::string kNewFileWithPath = "[config]\npath=测\n";
// The ASCII file keeps its CRLF line ends on both platforms; only the encoding of the value
// differs.
const std::string kAsciiFileWithTaskPath = "[config]\r\nrun=on\r\npath=C:\\任务\\备份.bat\r\n";
const std::string kBackupScriptInAsciiFile = "备份.sh";
const std::string kNewFileWithRun = "[config]\nrun=on\n";
const std::string kNewFileWithDefaults = "[config]\nshutdownBy=any\ncount=1\nshutdownType=1\nrun=off\npath=\n";
#endif

// Members are constructed in declaration order, so directory_ exists before file_ is built from
// it, and store_ is built from file_.
class SettingsStoreTest : public ::testing::Test {
protected:
    TemporaryDirectory directory_;
    std::filesystem::path file_ = directory_ / "config.ini";
    // Constructing the store does not create the file; WithoutAFileEveryKeyGivesItsDefault checks
    // this.
    SettingsStore store_{file_};
};

// With no file each read returns the default it was given, and reading never creates the file.
TEST_F(SettingsStoreTest, WithoutAFileEveryKeyGivesItsDefault) {
    EXPECT_EQ(store_.read(settings::kCount, settings::kCountDefault), "1");
    EXPECT_EQ(store_.read(settings::kShutdownBy, settings::kShutdownByDefault), "any");
    EXPECT_EQ(store_.read(settings::kShutdownType, settings::kShutdownTypeDefault), "1");
    EXPECT_EQ(store_.read(settings::kRun, settings::kRunDefault), "off");
    EXPECT_EQ(store_.read(settings::kPath, settings::kPathDefault), "");
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(SettingsStoreTest, ValuesReadBackExactlyAsWritten) {
    // Outer spaces and quotes would be trimmed or stripped when read back, so these cases show the
    // store quoting them on write.
    for (const std::string value : {"0", "abc", "ANY", "", " spaced ", "\"quoted\"", "C:\\备份\\任务.bat"}) {
        ASSERT_TRUE(store_.write(settings::kPath, value).ok());
        EXPECT_EQ(store_.read(settings::kPath, "default"), value);
    }
}

TEST_F(SettingsStoreTest, ReadsAFileWrittenOnWindowsAndKeepsItsOtherLines) {
    const std::string before = readFileBytes(kFixtures / "windows_settings.ini");
    ASSERT_FALSE(before.empty());
    writeFileBytes(file_, before);
    // Reads the fixture as the program would before any change is made.
    Settings settings = store_.load();
    EXPECT_EQ(settings.triggerRule, TriggerRule::AllHosts);
    EXPECT_EQ(settings.failureLimit, 3);
    EXPECT_EQ(settings.taskCommandLine, "C:\\tools\\backup.cmd");
    EXPECT_EQ(settings.shutdownMethod, ShutdownMethod::DelayedPowerOff);

    // Two fields change here; the fixture has no shutdownType line, since the expected text gains
    // one.
    settings.failureLimit = 5;
    settings.shutdownMethod = ShutdownMethod::ForcedPowerOff;
    ASSERT_TRUE(store_.save(settings).ok());
    // Lines whose value did not change keep their spelling, spaces and quotes.
    std::string expected = before;
    // count=3 is rewritten in place as count=5; that text has seven characters, hence the 7.
    expected.replace(expected.find("count=3"), 7, "count=5");
    // The new shutdownType line goes just past the newline ending the path line. For example, with
    // "path=" at offset 100 and its '\n' 25 characters later, the insert lands at offset 126 and
    // takes CRLF to match the file.
    expected.insert(expected.find("path=") + expected.substr(expected.find("path=")).find('\n') + 1,
                    "shutdownType=3\r\n");
    EXPECT_EQ(readFileBytes(file_), expected);
}

// PrintTo prints only the name, so failure messages stay short instead of dumping the whole file
// text.
struct LoadCase {
    const char* name;
    std::optional<std::string> file;  // none: no file
    TriggerRule rule;
    int limit;
    std::optional<ShutdownMethod> method;
    bool runTask;
    std::string path;
    friend void PrintTo(const LoadCase& value, std::ostream* out) { *out << value.name; }
};

class SettingsLoadTest : public SettingsStoreTest, public ::testing::WithParamInterface<LoadCase> {};

// One load per file; each expected field is checked on its own so a failure names the field.
TEST_P(SettingsLoadTest, ParsesEveryKeyAsTheProgramUsesIt) {
    const LoadCase& expected = GetParam();
    if (expected.file) writeFileBytes(file_, *expected.file);
    const Settings settings = store_.load();
    EXPECT_EQ(settings.triggerRule, expected.rule);
    EXPECT_EQ(settings.failureLimit, expected.limit);
    EXPECT_EQ(settings.shutdownMethod, expected.method);
    EXPECT_EQ(settings.runTask, expected.runTask);
    EXPECT_EQ(settings.taskCommandLine, expected.path);
}

// The method load gives when shutdownType is absent, as the NoFile case shows.
constexpr auto kDelayed = ShutdownMethod::DelayedPowerOff;

// From these cases: shutdownBy matches only its exact lower-case text and anything else, even
// empty, gives None; count takes an optional sign and leading digits, full-width ones too, gives 0
// without digits and ignores trailing text; shutdownType 2, 3 and 4 give the orderly, forced and
// immediate methods, while "5" and "02" give no method; only exact "on" runs the task; a key in
// another section counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsLoadTest,
    ::testing::Values(
        LoadCase{"NoFile", std::nullopt, TriggerRule::AnyHost, 1, kDelayed, false, ""},
        LoadCase{"EveryKey", "[config]\nshutdownBy=all\ncount=3\nshutdownType=4\nrun=on\npath=/opt/备份.sh --now\n",
                 TriggerRule::AllHosts, 3, ShutdownMethod::ImmediatePowerOff, true, "/opt/备份.sh --now"},
        LoadCase{"UpperCaseRule", "[config]\nshutdownBy=ANY\n", TriggerRule::None, 1, kDelayed, false, ""},
        LoadCase{"EmptyRule", "[config]\nshutdownBy=\n", TriggerRule::None, 1, kDelayed, false, ""},
        LoadCase{"LimitWithoutDigits", "[config]\ncount=abc\n", TriggerRule::AnyHost, 0, kDelayed, false, ""},
        LoadCase{"LimitWithText", "[config]\ncount=-2x\n", TriggerRule::AnyHost, -2, kDelayed, false, ""},
        LoadCase{"FullWidthLimit", "[config]\ncount=１２\n", TriggerRule::AnyHost, 12, kDelayed, false, ""},
        LoadCase{"OrderlyMethod", "[config]\nshutdownType=2\n", TriggerRule::AnyHost, 1,
                 ShutdownMethod::OrderlyPowerOff, false, ""},
        LoadCase{"ForcedMethod", "[config]\nshutdownType=3\n", TriggerRule::AnyHost, 1, ShutdownMethod::ForcedPowerOff,
                 false, ""},
        LoadCase{"UnknownMethod", "[config]\nshutdownType=5\n", TriggerRule::AnyHost, 1, std::nullopt, false, ""},
        LoadCase{"MethodWithLeadingZero", "[config]\nshutdownType=02\n", TriggerRule::AnyHost, 1, std::nullopt, false,
                 ""},
        LoadCase{"CapitalisedOn", "[config]\nrun=On\npath=task\n", TriggerRule::AnyHost, 1, kDelayed, false, "task"},
        LoadCase{"OtherSection", "[other]\nshutdownBy=all\n", TriggerRule::AnyHost, 1, kDelayed, false, ""}),
    [](const ::testing::TestParamInfo<LoadCase>& instance) { return std::string(instance.param.name); });

// A command line cut short is another command: it is kept whole and told too long.
TEST_F(SettingsStoreTest, APathLongerThanTheLimitIsKeptWholeAndToldTooLong) {
    // At the limit and one past it, load returns the whole command line and only flags it as too
    // long, so a shortened command is never run in its place.
    for (const std::size_t length : {settings::kValueLimit, settings::kValueLimit + 1}) {
        writeFileBytes(file_, "[config]\npath=" + std::string(length, 'x') + "\n");
        const Settings settings = store_.load();
        EXPECT_EQ(settings.taskCommandLine.size(), length);
        EXPECT_EQ(settings.taskCommandLineTooLong(), length > settings::kValueLimit);
    }
}

// PrintTo prints only the name, as for LoadCase.
struct ResaveCase {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::string after;
    friend void PrintTo(const ResaveCase& value, std::ostream* out) { *out << value.name; }
};

class SettingsResaveTest : public SettingsStoreTest, public ::testing::WithParamInterface<ResaveCase> {};

// save is handed exactly what load produced, so every key keeps its text, even text that parsed to
// a fallback.
TEST_P(SettingsResaveTest, SavingWhatWasLoadedKeepsTheTextOfEveryKey) {
    if (GetParam().before) writeFileBytes(file_, *GetParam().before);
    ASSERT_TRUE(store_.save(store_.load()).ok());
    EXPECT_EQ(readFileBytes(file_), GetParam().after);
}

// Every value here is unrecognised or odd; resaving must write back these exact bytes, CRLF
// included.
const std::string kUnknownValues = "[config]\r\nshutdownBy=ANY\r\ncount=abc\r\nshutdownType=7\r\nrun=on\r\npath=x\r\n";

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsResaveTest,
    ::testing::Values(ResaveCase{"NoFile", std::nullopt, kNewFileWithDefaults},
                      ResaveCase{"UnknownValues", kUnknownValues, kUnknownValues},
                      ResaveCase{"EmptyValues", "[config]\nshutdownBy=\ncount=\nshutdownType=\nrun=off\npath=\n",
                                 "[config]\nshutdownBy=\ncount=\nshutdownType=\nrun=off\npath=\n"},
                      // Only "on" runs the task, and the window has always saved "on" or "off".
                      ResaveCase{"OtherRunText", "[config]\nshutdownBy=all\ncount=2\nshutdownType=2\nrun=yes\npath=\n",
                                 "[config]\nshutdownBy=all\ncount=2\nshutdownType=2\nrun=off\npath=\n"}),
    [](const ::testing::TestParamInfo<ResaveCase>& instance) { return std::string(instance.param.name); });

// A null text means the line is left out of the file altogether, not written empty.
struct TaskTimeoutCase {
    const char* name;
    const char* text;  // nullptr: no such key
    std::chrono::seconds limit;
    friend void PrintTo(const TaskTimeoutCase& value, std::ostream* out) { *out << value.name; }
};

class TaskTimeoutTest : public SettingsStoreTest, public ::testing::WithParamInterface<TaskTimeoutCase> {};

// Anything but a positive number waits for the task however long it takes,
// and every text, or its absence, is written back as it was read.
TEST_P(TaskTimeoutTest, ReadsTheLimitAndWritesItBackAsItWas) {
    const TaskTimeoutCase& timeout = GetParam();
    // The base text matches the default settings apart from run and path, so only taskTimeout can
    // change the saved bytes.
    const std::string file = "[config]\nshutdownBy=any\ncount=1\nshutdownType=1\nrun=on\npath=/opt/backup.sh\n" +
                             (timeout.text ? "taskTimeout="s + timeout.text + "\n" : ""s);
    writeFileBytes(file_, file);
    const Settings settings = store_.load();
    EXPECT_EQ(settings.taskTimeout, timeout.limit);
    ASSERT_TRUE(store_.save(settings).ok());
    EXPECT_EQ(readFileBytes(file_), file);
}

// From these cases: empty, zero, non-numeric and negative texts all mean no limit, and "90s" gives
// 90, so leading digits are read and a trailing unit is ignored.
INSTANTIATE_TEST_SUITE_P(Texts, TaskTimeoutTest,
                         ::testing::Values(TaskTimeoutCase{"Absent", nullptr, std::chrono::seconds(0)},
                                           TaskTimeoutCase{"Empty", "", std::chrono::seconds(0)},
                                           TaskTimeoutCase{"Zero", "0", std::chrono::seconds(0)},
                                           TaskTimeoutCase{"Seconds", "600", std::chrono::seconds(600)},
                                           TaskTimeoutCase{"NotANumber", "soon", std::chrono::seconds(0)},
                                           TaskTimeoutCase{"Negative", "-30", std::chrono::seconds(0)},
                                           TaskTimeoutCase{"WithAUnit", "90s", std::chrono::seconds(90)}),
                         [](const ::testing::TestParamInfo<TaskTimeoutCase>& instance) {
                             return std::string(instance.param.name);
                         });

// A null text again means the countMode line is absent.
struct CountModeCase {
    const char* name;
    const char* text;  // nullptr: no such key
    CountMode mode;
    friend void PrintTo(const CountModeCase& value, std::ostream* out) { *out << value.name; }
};

class CountModeTest : public SettingsStoreTest, public ::testing::WithParamInterface<CountModeCase> {};

// Only "consecutive", exactly, changes the counting; every text, or its
// absence, is written back as it was read.
TEST_P(CountModeTest, ReadsTheModeAndWritesItBackAsItWas) {
    const CountModeCase& mode = GetParam();
    const std::string file = "[config]\nshutdownBy=any\ncount=3\nshutdownType=1\nrun=off\npath=\n" +
                             (mode.text ? "countMode="s + mode.text + "\n" : ""s);
    writeFileBytes(file_, file);
    const Settings settings = store_.load();
    EXPECT_EQ(settings.countMode, mode.mode);
    ASSERT_TRUE(store_.save(settings).ok());
    EXPECT_EQ(readFileBytes(file_), file);
}

// Only exact lower-case "consecutive" switches the mode; capitalised, unknown and empty texts read
// as cumulative and are still saved back unchanged.
INSTANTIATE_TEST_SUITE_P(Texts, CountModeTest,
                         ::testing::Values(CountModeCase{"Absent", nullptr, CountMode::Cumulative},
                                           CountModeCase{"Cumulative", "cumulative", CountMode::Cumulative},
                                           CountModeCase{"Consecutive", "consecutive", CountMode::Consecutive},
                                           CountModeCase{"Capitalised", "Consecutive", CountMode::Cumulative},
                                           CountModeCase{"Unknown", "reset", CountMode::Cumulative},
                                           CountModeCase{"Empty", "", CountMode::Cumulative}),
                         [](const ::testing::TestParamInfo<CountModeCase>& instance) {
                             return std::string(instance.param.name);
                         });

// A file with no countMode line gains one only once the mode differs from what was loaded; it is
// then written as its name, in both directions.
TEST_F(SettingsStoreTest, AChangedCountModeIsSavedAsItsName) {
    writeFileBytes(file_, "[config]\ncount=3\n");
    Settings settings = store_.load();
    settings.countMode = CountMode::Consecutive;
    ASSERT_TRUE(store_.save(settings).ok());
    EXPECT_EQ(store_.read(settings::kCountMode, "unset"), "consecutive");

    settings = store_.load();
    settings.countMode = CountMode::Cumulative;
    ASSERT_TRUE(store_.save(settings).ok());
    EXPECT_EQ(store_.read(settings::kCountMode, "unset"), "cumulative");
}

// Off unless set: a file without the key reads as no file and gains no line.
TEST_F(SettingsStoreTest, TheMetricsFileIsReadAndWrittenBackOnlyWhenSet) {
    const std::string without = "[config]\nshutdownBy=any\ncount=3\nshutdownType=1\nrun=off\npath=\n";
    writeFileBytes(file_, without);
    Settings settings = store_.load();
    EXPECT_EQ(settings.metricsFile, "");
    ASSERT_TRUE(store_.save(settings).ok());
    EXPECT_EQ(readFileBytes(file_), without);

    // A set path must survive load and save byte for byte, slashes and dots included.
    const std::string with = without + "metricsFile=/var/lib/prometheus/node-exporter/quorbel.prom\n";
    writeFileBytes(file_, with);
    settings = store_.load();
    EXPECT_EQ(settings.metricsFile, "/var/lib/prometheus/node-exporter/quorbel.prom");
    ASSERT_TRUE(store_.save(settings).ok());
    EXPECT_EQ(readFileBytes(file_), with);
}

TEST_F(SettingsStoreTest, AChangedTaskTimeoutIsSavedAsItsNumber) {
    // "-30" loads as no limit, so setting 45 is a change and is written as its decimal text.
    writeFileBytes(file_, "[config]\nrun=on\ntaskTimeout=-30\n");
    Settings settings = store_.load();
    settings.taskTimeout = std::chrono::seconds(45);
    ASSERT_TRUE(store_.save(settings).ok());
    EXPECT_EQ(store_.read(settings::kTaskTimeout, "unset"), "45");

    settings = store_.load();
    // Loading "45" gives 45, so going back to 0 is a change too and is written as "0" rather than
    // restoring the text that was there before.
    settings.taskTimeout = std::chrono::seconds(0);
    ASSERT_TRUE(store_.save(settings).ok());
    EXPECT_EQ(store_.read(settings::kTaskTimeout, "unset"), "0");
}

TEST_F(SettingsStoreTest, ChangedValuesAreSavedAsTheirOwnText) {
    writeFileBytes(file_, kUnknownValues);
    Settings settings = store_.load();
    // Only fields that differ from what their current text parses to get new text; failureLimit
    // and shutdownMethod below equal the parse of "abc" and "7", so those lines keep their text.
    settings.triggerRule = TriggerRule::AllHosts;
    settings.failureLimit = 0;               // "abc" reads as 0 too: kept
    settings.shutdownMethod = std::nullopt;  // "7" names no method either: kept
    settings.runTask = false;
    settings.taskCommandLine = "备份.sh";
    ASSERT_TRUE(store_.save(settings).ok());
    EXPECT_EQ(readFileBytes(file_), "[config]\r\nshutdownBy=all\r\ncount=abc\r\nshutdownType=7\r\nrun=off\r\npath=" +
                                        kBackupScriptInAsciiFile + "\r\n");

    settings = store_.load();
    // TriggerRule::None is written as an empty value, which reads back as None again.
    settings.triggerRule = TriggerRule::None;
    settings.failureLimit = -3;
    settings.shutdownMethod = ShutdownMethod::ImmediatePowerOff;
    ASSERT_TRUE(store_.save(settings).ok());
    const Settings reloaded = store_.load();
    EXPECT_EQ(store_.read(settings::kShutdownBy, "unset"), "");
    EXPECT_EQ(reloaded.triggerRule, TriggerRule::None);
    EXPECT_EQ(reloaded.failureLimit, -3);
    EXPECT_EQ(reloaded.shutdownMethod, ShutdownMethod::ImmediatePowerOff);
}

// Today's refusals, made before anything is written: no key of a refused
// save reaches the file.
TEST_F(SettingsStoreTest, ARefusedSaveWritesNoKey) {
    // Each path is refused for its own reason: a line break, bytes that are not UTF-8, or a length
    // past the limit. The other two changes in the same save must not reach the file either.
    const std::string before = "[config]\r\nshutdownBy=any\r\ncount=5\r\n";
    for (const std::string& path : {"two\nlines"s, "a\xC3"s, std::string(settings::kValueLimit + 1, 'x')}) {
        writeFileBytes(file_, before);
        Settings settings = store_.load();
        settings.triggerRule = TriggerRule::AllHosts;
        settings.failureLimit = 50;
        settings.taskCommandLine = path;
        EXPECT_FALSE(store_.save(settings).ok()) << path.substr(0, 20);
        EXPECT_EQ(readFileBytes(file_), before) << path.substr(0, 20);
    }
}

// The fixture is a code page 936 file; after an edit it must still be code page 936 and keep its
// CRLF ends.
TEST_F(SettingsStoreTest, ACodePage936FileStaysCodePage936) {
    writeFileBytes(file_, readFileBytes(kFixtures / "cp936_settings.ini"));
    EXPECT_EQ(store_.read(settings::kPath, ""), "D:\\备份\\任务.bat");
    ASSERT_TRUE(store_.write(settings::kRun, "off").ok());
    EXPECT_EQ(readFileBytes(file_), "[config]\r\npath=D:\\\xB1\xB8\xB7\xDD\\\xC8\xCE\xCE\xF1.bat\r\nrun=off\r\n");
}

// ASCII text in UTF-16, without a byte order mark.
std::string littleEndian(std::string_view ascii) {
    // Each ASCII byte is followed by a zero byte, giving UTF-16 in little-endian order; an
    // embedded '\0' in the input becomes a whole NUL character.
    std::string bytes;
    for (const char c : ascii) bytes += {c, '\0'};
    return bytes;
}

// Same as littleEndian with the zero byte first, for big-endian UTF-16.
std::string bigEndian(std::string_view ascii) {
    std::string bytes;
    for (const char c : ascii) bytes += {'\0', c};
    return bytes;
}

const std::string kUtf8Mark = "\xEF\xBB\xBF";
const std::string kLittleEndianMark = "\xFF\xFE";
const std::string kBigEndianMark = "\xFE\xFF";

// This ReadCase lives in this file's unnamed namespace, apart from the INI document tests' type of
// the same name.
struct ReadCase {
    std::string bytes;
    std::string key;
    std::string expected;  // "default" when the key reads as missing
};

class SettingsFileReadTest : public SettingsStoreTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsFileReadTest, ReadsTheValue) {
    writeFileBytes(file_, GetParam().bytes);
    EXPECT_EQ(store_.read(GetParam().key, "default"), GetParam().expected);
}

// A UTF-8 mark before a body that is not UTF-8 still reads as code page 936; UTF-16 files with
// either mark are decoded; a key without '=' reads as missing; a lone CR ends lines; a trailing
// Ctrl-Z is dropped.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileReadTest,
    ::testing::Values(
        // A UTF-8 mark an editor put before a code page 936 body.
        ReadCase{kUtf8Mark + "[config]\r\nrun=on\r\npath=D:\\\xB1\xB8\xB7\xDD.bat\r\n", "run", "on"},
        ReadCase{kUtf8Mark + "[config]\r\nrun=on\r\npath=D:\\\xB1\xB8\xB7\xDD.bat\r\n", "path", "D:\\备份.bat"},
        ReadCase{kBigEndianMark + bigEndian("[config]\r\npath=") + "\x6D\x4B" + bigEndian("\r\n"), "path", "测"},
        // In UTF-16 every character has a zero byte; only a NUL character ends a value.
        ReadCase{kLittleEndianMark + littleEndian("[config]\r\ncount=5\0junk\r\n"s), "count", "5"},
        ReadCase{"[config]\r\ncount\r\nrun=on\r\n", "count", "default"},
        ReadCase{"[config]\rshutdownBy=all\r", "shutdownBy", "all"}, ReadCase{"[config]\r\nrun=on\x1A", "run", "on"}));

// A missing before means no file exists when the write is made.
struct SaveCase {
    std::optional<std::string> before;  // no file when missing
    std::string key;
    std::string value;
    std::string after;
};

class SettingsFileSaveTest : public SettingsStoreTest, public ::testing::WithParamInterface<SaveCase> {};

// Whether characters outside code page 936 survive it (not under Wine 8,
// which lacks GB18030).
bool carriesCharactersOutsideCodePage936() { return fromCodePage936(toCodePage936("😀")) == "😀"; }

TEST_P(SettingsFileSaveTest, KeepsTheEncodingAndLineEnds) {
    // Skipped only when the value does not survive a code page 936 round trip and this system
    // cannot encode characters outside that code page either.
    if (fromCodePage936(toCodePage936(GetParam().value)) != GetParam().value && !carriesCharactersOutsideCodePage936())
        GTEST_SKIP() << "this system cannot write characters outside code page 936";
    if (GetParam().before) writeFileBytes(file_, *GetParam().before);
    ASSERT_TRUE(store_.write(GetParam().key, GetParam().value).ok());
    EXPECT_EQ(readFileBytes(file_), GetParam().after);
    EXPECT_EQ(store_.read(GetParam().key, "default"), GetParam().value);
}

// From these cases: UTF-16 files stay UTF-16 in their own byte order, a UTF-8 mark is kept, a code
// page 936 file stays code page 936 even for characters it lacks, the file's own line ends are
// reused, a key without '=' gets its value on that line, and a missing file is created in the
// platform's new-file form.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileSaveTest,
    ::testing::Values(
        SaveCase{kLittleEndianMark + littleEndian("[config]\r\ncount=1\r\n"), "path", "测",
                 kLittleEndianMark + littleEndian("[config]\r\ncount=1\r\npath=") + "\x4B\x6D" + littleEndian("\r\n")},
        SaveCase{kBigEndianMark + bigEndian("[config]\r\ncount=1\r\n"), "path", "测",
                 kBigEndianMark + bigEndian("[config]\r\ncount=1\r\npath=") + "\x6D\x4B" + bigEndian("\r\n")},
        SaveCase{kUtf8Mark + "[config]\nrun=on\n", "path", "测", kUtf8Mark + "[config]\nrun=on\npath=测\n"},
        // Code page 936 lacks the emoji, written in GB18030; the euro sign is its 0x80.
        SaveCase{"[config]\r\npath=\xB2\xE2\r\n", "path", "测😀€", "[config]\r\npath=\xB2\xE2\x94\x39\xFC\x36\x80\r\n"},
        SaveCase{kUtf8Mark + "[config]\r\nrun=on\r\npath=D:\\\xB1\xB8\xB7\xDD.bat\r\n", "count", "3",
                 kUtf8Mark + "[config]\r\nrun=on\r\npath=D:\\\xB1\xB8\xB7\xDD.bat\r\ncount=3\r\n"},
        SaveCase{"[config]\r\ncount=1\r\n", "run", "on", "[config]\r\ncount=1\r\nrun=on\r\n"},
        SaveCase{"[config]\ncount=1\n", "run", "on", "[config]\ncount=1\nrun=on\n"},
        SaveCase{"[config]\rcount=1\r", "run", "on", "[config]\rcount=1\rrun=on\r"},
        SaveCase{"[config]\r\ncount\r\nrun=on\r\n", "count", "4", "[config]\r\ncount=4\r\nrun=on\r\n"},
        SaveCase{"[config]\r\nrun=on\r\n", "path", "C:\\任务\\备份.bat", kAsciiFileWithTaskPath},
        // Text that is UTF-8 and not ASCII marks the file as UTF-8.
        SaveCase{"[config]\r\npath=测\r\n", "count", "3", "[config]\r\npath=测\r\ncount=3\r\n"},
        SaveCase{std::nullopt, "path", "测", kNewFileWithPath}));

// read sees at most 10239 bytes of a value, so the trailing "yz" is dropped.
TEST_F(SettingsStoreTest, AtMost10239BytesOfAValueAreSeen) {
    const std::string longValue(10239, 'x');
    writeFileBytes(file_, "[config]\npath=" + longValue + "yz\n");
    EXPECT_EQ(store_.read(settings::kPath, ""), longValue);
    // Cut inside a character, the whole character goes.
    writeFileBytes(file_, "[config]\npath=" + std::string(10238, 'x') + "表\n");
    // The 10239-byte cut would fall inside the multi-byte character, so read drops the whole
    // character and returns the 10238 'x's.
    EXPECT_EQ(store_.read(settings::kPath, ""), std::string(10238, 'x'));
    // A value that would not read back whole is not written.
    EXPECT_TRUE(store_.write(settings::kPath, longValue).ok());
    // write refuses any value longer than 10239 bytes, since it would not read back whole, and the
    // earlier value stays in place.
    EXPECT_FALSE(store_.write(settings::kPath, longValue + "y").ok());
    EXPECT_EQ(store_.read(settings::kPath, ""), longValue);
}

TEST_F(SettingsStoreTest, AFailedWriteSaysSoAndChangesNothing) {
    writeFileBytes(directory_ / "plain", "x");
    // The parent of this path is a regular file, so the directory cannot be created and the write
    // must fail.
    SettingsStore underAFile(directory_ / "plain" / "config.ini");
    const Status status = underAFile.write(settings::kCount, "2");
    EXPECT_FALSE(status.ok());
    // The reason names CannotSave and the target path, and the innermost reason in its chain
    // carries the system's error.
    EXPECT_EQ(status.reason().kind, ReasonKind::CannotSave) << status.message();
    EXPECT_EQ(status.reason().path, (directory_ / "plain" / "config.ini").string());
    EXPECT_TRUE(testing::innermost(status.reason()).systemError) << "not the system's reason: " << status.message();

    // A settings file that cannot be read is not overwritten.
    std::filesystem::create_directory(file_);
    // With a directory at the settings path the file cannot be read, so the store refuses to write
    // over it and read falls back to the given default.
    EXPECT_FALSE(store_.write(settings::kCount, "2").ok());
    EXPECT_EQ(store_.read(settings::kCount, "1"), "1");

    // A value with a line break is refused as well.
    EXPECT_FALSE(store_.write(settings::kPath, "two\nlines").ok());
}

// Such bytes would make the whole file read as code page 936 next time.
TEST_F(SettingsStoreTest, AValueThatIsNotUtf8IsNotWritten) {
    ASSERT_TRUE(store_.write(settings::kPath, "测").ok());
    // The bytes "a\xC3" are not valid UTF-8, so this write is refused.
    const Status status = store_.write(settings::kPath, "a\xC3");
    EXPECT_FALSE(status.ok());
    // The chain runs from CannotSave down to ValueNotUtf8, and the innermost reason names the key;
    // the file still holds the first write.
    EXPECT_EQ(testing::kindChain(status.reason()), (std::vector{ReasonKind::CannotSave, ReasonKind::ValueNotUtf8}))
        << status.message();
    EXPECT_EQ(testing::innermost(status.reason()).other, settings::kPath);
    EXPECT_EQ(readFileBytes(file_), kNewFileWithPath);
}

TEST_F(SettingsStoreTest, WritesCreateTheDirectory) {
    // The quorbel directory does not exist yet; write must create it before the file.
    SettingsStore nested(directory_ / "quorbel" / "config.ini");
    ASSERT_TRUE(nested.write(settings::kRun, "on").ok());
    EXPECT_EQ(readFileBytes(directory_ / "quorbel" / "config.ini"), kNewFileWithRun);
}

// Readers on other threads see the old value or the new one, never a
// missing file; writers on several threads lose no key.
TEST_F(SettingsStoreTest, ReadersAndWritersOnSeveralThreads) {
    // Seeding count before any reader starts means a read can only return "1" or "2" unless it
    // catches the file missing or half written.
    ASSERT_TRUE(store_.write(settings::kCount, "1").ok());
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 2; ++reader) {
        readers.emplace_back([&] {
            while (!done) {
                const std::string value = store_.read(settings::kCount, "missing");
                if (value != "1" && value != "2") ++badReads;
            }
        });
    }
    std::vector<std::thread> writers;
    // Each writer owns one key, so the final values show whether a concurrent write dropped
    // another writer's key.
    const std::vector<std::string_view> keys = {settings::kShutdownBy, settings::kShutdownType, settings::kRun};
    for (const std::string_view key : keys) {
        writers.emplace_back([this, key] {
            // Twenty rounds write "0" to "19", so each of these keys must end at "19".
            for (int round = 0; round < 20; ++round) {
                const Status written = store_.write(key, std::to_string(round));
                EXPECT_TRUE(written.ok()) << written.message();
            }
        });
    }
    // count alternates with round parity: round 0 writes "2", round 19 writes "1".
    for (int round = 0; round < 20; ++round) ASSERT_TRUE(store_.write(settings::kCount, round % 2 ? "1" : "2").ok());
    for (std::thread& writer : writers) writer.join();
    // done is set only after every writer has joined, so the readers keep running across all the
    // writes.
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(badReads, 0);
    for (const std::string_view key : keys) EXPECT_EQ(store_.read(key, ""), "19");
}

// A decision made during a save sees the old settings or the new ones:
// going from all/5 to any/50 never shows any/5 or all/50.
TEST_F(SettingsStoreTest, ALoadDuringASaveNeverSeesAMix) {
    // A default-constructed Settings has triggerRule AnyHost, since the readers check for AnyHost
    // with 50 after anyFifty is saved.
    Settings allFive;
    allFive.triggerRule = TriggerRule::AllHosts;
    allFive.failureLimit = 5;
    Settings anyFifty;
    anyFifty.failureLimit = 50;
    ASSERT_TRUE(store_.save(allFive).ok());
    std::atomic<bool> done{false};
    std::atomic<int> loads{0};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 2; ++reader) {
        readers.emplace_back([&] {
            while (!done) {
                const Settings seen = store_.load();
                const bool old = seen.triggerRule == TriggerRule::AllHosts && seen.failureLimit == 5;
                const bool saved = seen.triggerRule == TriggerRule::AnyHost && seen.failureLimit == 50;
                if (!old && !saved) ++mixed;
                // Counting loads lets the test confirm the readers actually ran while the saves
                // were under way.
                ++loads;
            }
        });
    }
    // Forty alternating saves end on round 39, which is odd, so allFive is the last one saved.
    for (int round = 0; round < 40; ++round) ASSERT_TRUE(store_.save(round % 2 ? allFive : anyFifty).ok());
    done = true;
    for (std::thread& reader : readers) reader.join();
    // Without at least one load, mixed being zero would prove nothing.
    EXPECT_GT(loads, 0);
    EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace quorbel
