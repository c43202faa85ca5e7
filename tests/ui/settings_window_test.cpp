/*
 * Tests the settings dialog by writing a settings file into a temporary directory, building a
 * SettingsWindow over a SettingsStore for that file, working its widgets by object name and
 * pressing its buttons. Each test then checks the file bytes, the values the store reads back, and
 * the dialog calls recorded by ScriptedDialogs. The fixture gives every test a fresh directory,
 * store, recorder and trust checker, and it restores the working directory because browsing for a
 * task changes it. Parameterised suites cover loading, the count-mode box and the start-grace box.
 * ReplacementCounter uses inotify to show that a save renames one finished file onto the settings
 * name.
 */
#include "ui/settings_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/file_descriptor.h"
#include "hostdata/settings_store.h"
#include "presenter/texts.h"
#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"
#include "tests/ui/support/qt_application.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "ui/fail_limit_edit.h"
#include "ui/qt_text.h"

namespace quorbel {
namespace {

using testing::childNamed;
using testing::DialogCall;

// The position of a name is the index that checkedMode returns and that LoadCase.mode expects. The
// stored shutdownType is that index plus one, so modeForce2Option (index 3) is saved as 4, and a
// file with shutdownType=3 checks index 2.
constexpr std::array kModeOptionNames{"modeNormal1Option", "modeNormal2Option", "modeForce1Option", "modeForce2Option"};

// Counts the files renamed onto one name in a directory from its creation on.
class ReplacementCounter {
public:
    // Keeps only the file name for matching and watches the parent directory, because a rename
    // onto the file is reported on its directory. The descriptor is non-blocking so count() can
    // drain it without waiting. If either call fails, added_ stays false and errno is left for the
    // caller to print.
    explicit ReplacementCounter(const std::filesystem::path& file)
        : name_(file.filename().string()), watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // Moves from the temporary name too, or the kernel merges repeated moves onto the name into one event.
        const std::uint32_t moves = IN_MOVED_FROM | IN_MOVED_TO;
        if (watch_.valid()) added_ = ::inotify_add_watch(watch_.get(), file.parent_path().c_str(), moves) >= 0;
    }
    bool watching() const { return added_; }
    // Reads until read stops returning bytes (on this non-blocking descriptor that is -1 once the
    // queue is empty). It adds one for each IN_MOVED_TO whose name equals the watched name, and
    // the total carries over between calls.
    int count() {
        // Aligned as an inotify_event so that the cast below reads an aligned header; one read may
        // return several records.
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = ::read(watch_.get(), buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // A len of 0 marks an event on the directory itself, which carries no name, so the
                // name is compared only when one is present.
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++count_;
                // Each record is a fixed header followed by len bytes of null-padded name, so the
                // next record starts that far on.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

private:
    std::string name_;
    FileDescriptor watch_;
    // Stays false until inotify_add_watch succeeds; the test asserts on it before saving.
    bool added_ = false;
    // Running total kept across calls to count().
    int count_ = 0;
};

// Members are built in declaration order: settingsPath_ needs directory_, and store_ needs
// settingsPath_. The store starts on a path with no file, and tests call writeSettings before
// building a window when they need stored values.
class SettingsWindowTest : public testing::QtTest {
protected:
    // BrowseRemembersTheLastConfirmedFile moves the process into the task's folder, so the
    // directory captured at construction is put back here to keep later tests from running
    // elsewhere.
    ~SettingsWindowTest() override { QDir::setCurrent(startDirectory_); }

    void writeSettings(const std::string& text) { testing::writeFileBytes(settingsPath_, text); }
    std::string settingsBytes() const { return testing::readFileBytes(settingsPath_); }

    // Widgets are looked up on each call rather than cached, so these helpers work on whichever
    // window a test builds.
    QRadioButton& option(SettingsWindow& window, const char* name) { return childNamed<QRadioButton>(window, name); }
    QLineEdit& failLimit(SettingsWindow& window) { return childNamed<QLineEdit>(window, "failLimitEdit"); }
    QCheckBox& runTask(SettingsWindow& window) { return childNamed<QCheckBox>(window, "runTaskCheck"); }
    QLineEdit& taskPath(SettingsWindow& window) { return childNamed<QLineEdit>(window, "taskPathEdit"); }
    void press(SettingsWindow& window, const char* buttonName) { childNamed<QPushButton>(window, buttonName).click(); }

    // Index of the checked method option, or -1 when none is.
    int checkedMode(SettingsWindow& window) {
        for (int index = 0; index < static_cast<int>(kModeOptionNames.size()); ++index) {
            if (option(window, kModeOptionNames[index]).isChecked()) return index;
        }
        return -1;
    }

    // Moves the focus from the limit box to the path box, as a click elsewhere does.
    void leaveFailLimit(SettingsWindow& window) {
        failLimit(window).setFocus();
        ASSERT_TRUE(failLimit(window).hasFocus());
        taskPath(window).setFocus();
        ASSERT_FALSE(failLimit(window).hasFocus());
    }

    testing::TemporaryDirectory directory_;
    std::filesystem::path settingsPath_ = directory_ / "config.ini";
    SettingsStore store_{settingsPath_};
    testing::ScriptedDialogs dialogs_;
    testing::FakeFileTrust trust_;
    // Captured when the fixture is built, before anything in the test can change it.
    QString startDirectory_ = QDir::currentPath();
};

// One row per settings file: its text, then what each widget should show once the window has
// loaded it.
struct LoadCase {
    const char* name;
    std::optional<std::string> file;  // none: no settings file at all
    bool anyHost;
    bool allHosts;
    // Text expected in the box rather than a number, since a non-numeric count is shown as
    // written.
    const char* limit;
    int mode;  // index into kModeOptionNames, -1 none
    bool runTask;
    const char* path;
};

class SettingsWindowLoadTest : public SettingsWindowTest, public ::testing::WithParamInterface<LoadCase> {};

// The window reads the store in its constructor, so the file must exist before it is built;
// nothing is saved here.
TEST_P(SettingsWindowLoadTest, ShowsTheStoredSettings) {
    const LoadCase& expected = GetParam();
    if (expected.file) writeSettings(*expected.file);
    SettingsWindow window(store_, dialogs_);

    EXPECT_EQ(option(window, "anyHostOption").isChecked(), expected.anyHost);
    EXPECT_EQ(option(window, "allHostsOption").isChecked(), expected.allHosts);
    EXPECT_EQ(failLimit(window).text(), QString::fromUtf8(expected.limit));
    EXPECT_EQ(checkedMode(window), expected.mode);
    EXPECT_EQ(runTask(window).isChecked(), expected.runTask);
    EXPECT_EQ(taskPath(window).text(), QString::fromUtf8(expected.path));
}

// NoFile shows the defaults: any host, limit 1, the first method and no task. EveryKey sets each
// key, including a path with a space and non-ASCII text. TextLimit shows count=abc unchanged.
// UnknownValues (ANY in capitals, shutdownType=7, run=yes) leaves both host options and every
// method option unchecked, and the task box clear.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsWindowLoadTest,
    ::testing::Values(LoadCase{"NoFile", std::nullopt, true, false, "1", 0, false, ""},
                      LoadCase{"EveryKey",
                               "[config]\nshutdownBy=all\ncount=3\nshutdownType=3\nrun=on\npath=/opt/备份 任务.sh\n",
                               false, true, "3", 2, true, "/opt/备份 任务.sh"},
                      LoadCase{"TextLimit", "[config]\ncount=abc\n", true, false, "abc", 0, false, ""},
                      LoadCase{"UnknownValues", "[config]\nshutdownBy=ANY\nshutdownType=7\nrun=yes\n", false, false,
                               "1", -1, false, ""}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Typed keys keep only digits and minus, so "a1b2-c x" leaves "12-". A Ctrl+V paste is not
// filtered, so "7x" arrives whole, and cleanup waits for focus-out.
TEST_F(SettingsWindowTest, LimitBoxTakesOnlyDigitsAndMinusButLetsPastePass) {
    SettingsWindow window(store_, dialogs_);
    QLineEdit& limit = failLimit(window);
    limit.clear();

    QTest::keyClicks(&limit, "a1b2-c x");
    EXPECT_EQ(limit.text(), "12-");

    QGuiApplication::clipboard()->setText("7x");
    QTest::keyClick(&limit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(limit.text(), "12-7x");
}

TEST_F(SettingsWindowTest, LeavingTheLimitBoxRewritesItAsAnInteger) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    // Each row is text set directly, then what remains after focus leaves. The leading digits are
    // read as an integer ("12-3" keeps 12, "007" becomes 7). Zero, "-0" and unreadable text are
    // shown empty, and values beyond the 32-bit range clamp to 2147483647 or -2147483648.
    const Case cases[] = {
        {"abc", ""},
        {"0", ""},
        {"007", "7"},
        {"-0", ""},
        {"12-3", "12"},
        {"-15", "-15"},
        {"99999999999", "2147483647"},
        {"-99999999999", "-2147483648"},
        {"", ""},
    };
    SettingsWindow window(store_, dialogs_);
    ASSERT_TRUE(testing::showActive(window));
    for (const Case& item : cases) {
        failLimit(window).setText(QString::fromUtf8(item.typed));
        leaveFailLimit(window);
        EXPECT_EQ(failLimit(window).text(), QString::fromUtf8(item.shown)) << "typed " << item.typed;
    }
}

// A typed 0 is emptied on leave and saved as an empty count. Reading with "unset" as the fallback
// shows that the key exists and is empty rather than missing.
TEST_F(SettingsWindowTest, ZeroTypedAndLeftIsSavedAsTheEmptyLimit) {
    SettingsWindow window(store_, dialogs_);
    ASSERT_TRUE(testing::showActive(window));
    failLimit(window).setFocus();
    failLimit(window).selectAll();
    QTest::keyClicks(&failLimit(window), "0");
    leaveFailLimit(window);
    EXPECT_EQ(failLimit(window).text(), "");

    press(window, "saveButton");

    EXPECT_EQ(store_.read(settings::kCount, "unset"), "");
}

// The task is an executable file whose name holds a space, and the trust checker is passed in so
// the task check can pass. The limit is left at its default, so count is saved as 1, and
// modeForce2Option is saved as 4.
TEST_F(SettingsWindowTest, SaveWritesEverySettingInOrderThenTellsAndCloses) {
    const std::string task = (directory_ / "备份 任务.sh").string();
    testing::writeFileBytes(task, "#!/bin/sh\n");
    ASSERT_EQ(chmod(task.c_str(), 0755), 0);
    SettingsWindow window(store_, dialogs_, nullptr, trust_);
    ASSERT_TRUE(testing::showActive(window));
    option(window, "allHostsOption").setChecked(true);
    option(window, "modeForce2Option").setChecked(true);
    runTask(window).setChecked(true);
    taskPath(window).setText(QString::fromStdString(task));

    press(window, "saveButton");

    EXPECT_EQ(store_.read(settings::kShutdownBy, ""), "all");
    EXPECT_EQ(store_.read(settings::kCount, ""), "1");
    EXPECT_EQ(store_.read(settings::kShutdownType, ""), "4");
    EXPECT_EQ(store_.read(settings::kRun, ""), "on");
    EXPECT_EQ(store_.read(settings::kPath, ""), task);
    // A fresh file lists the keys in the order they were written.
    const std::string bytes = settingsBytes();
    // Each key must be found at or after the previous one, so the loop checks that the five keys
    // appear in save order.
    std::size_t previous = 0;
    for (const char* key : {"shutdownBy=", "count=", "shutdownType=", "run=", "path="}) {
        const std::size_t position = bytes.find(key);
        ASSERT_NE(position, std::string::npos) << key;
        EXPECT_GE(position, previous) << key;
        previous = position;
    }
    // Exactly one call, an information message; a second one would mean a warning was shown too.
    ASSERT_EQ(dialogs_.calls().size(), 1u);
    EXPECT_EQ(dialogs_.calls()[0].kind, DialogCall::Kind::Inform);
    EXPECT_EQ(dialogs_.calls()[0].caption, "配置");
    EXPECT_EQ(dialogs_.calls()[0].text, "保存完毕！");
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Accepted);
}

// Written key by key, a trigger check in between could act on a mix of old
// and new settings (from all/5 to any/50 through any/5).
TEST_F(SettingsWindowTest, SaveReplacesTheFileOnceWithEveryKey) {
    writeSettings("[config]\nshutdownBy=all\ncount=5\nshutdownType=1\nrun=off\npath=\n");
    SettingsWindow window(store_, dialogs_, nullptr, trust_);
    option(window, "anyHostOption").setChecked(true);
    failLimit(window).setText("50");
    option(window, "modeForce1Option").setChecked(true);
    runTask(window).setChecked(true);
    taskPath(window).setText("/bin/true");
    // The watch starts after the window is built and edited, so only renames made by the save are
    // counted.
    ReplacementCounter replacements(settingsPath_);
    ASSERT_TRUE(replacements.watching()) << std::strerror(errno);

    press(window, "saveButton");

    // One rename onto config.ini means every key arrived in a single replacement, never as a
    // half-updated file.
    EXPECT_EQ(replacements.count(), 1);
    EXPECT_EQ(settingsBytes(), "[config]\nshutdownBy=any\ncount=50\nshutdownType=3\nrun=on\npath=/bin/true\n");
}

// The host and method keys hold values no option matches, so no option is checked and saving keeps
// ANY and 7 as stored. count and path, absent from the file, are written as the default 1 and an
// empty path.
TEST_F(SettingsWindowTest, SettingsWithoutACheckedOptionAreLeftAsTheFileHasThem) {
    writeSettings("[config]\nshutdownBy=ANY\nshutdownType=7\nrun=on\n");
    SettingsWindow window(store_, dialogs_);

    press(window, "saveButton");

    EXPECT_EQ(store_.read(settings::kShutdownBy, "unset"), "ANY");
    EXPECT_EQ(store_.read(settings::kShutdownType, "unset"), "7");
    EXPECT_EQ(store_.read(settings::kRun, "unset"), "on");
    EXPECT_EQ(store_.read(settings::kCount, "unset"), "1");
    EXPECT_EQ(store_.read(settings::kPath, "unset"), "");
}

TEST_F(SettingsWindowTest, ClosingWithoutTheSaveButtonSavesNothing) {
    // CRLF line ends make any rewrite of the file visible in the byte comparison.
    const std::string original = "[config]\r\nshutdownBy=any\r\ncount=5\r\n";
    enum class Way { CloseBox, Escape, Enter };
    // Each way writes the file again and builds a new window, so one way's outcome cannot reach
    // the next.
    for (const Way way : {Way::CloseBox, Way::Escape, Way::Enter}) {
        writeSettings(original);
        SettingsWindow window(store_, dialogs_);
        ASSERT_TRUE(testing::showActive(window));
        option(window, "allHostsOption").setChecked(true);
        failLimit(window).setText("9");
        taskPath(window).setText("/bin/true");

        switch (way) {
            case Way::CloseBox: window.close(); break;
            case Way::Escape: QTest::keyClick(&taskPath(window), Qt::Key_Escape); break;
            case Way::Enter: QTest::keyClick(&taskPath(window), Qt::Key_Return); break;
        }

        // Only Enter leaves the window visible, while the close box and Escape hide it; none of
        // the three changes the file.
        EXPECT_EQ(window.isVisible(), way == Way::Enter) << static_cast<int>(way);
        EXPECT_EQ(settingsBytes(), original) << static_cast<int>(way);
    }
    // No dialog in any of the three ways, so nothing was saved or warned about.
    EXPECT_TRUE(dialogs_.calls().empty());
}

// The settings path lies under a regular file, so its folder cannot exist and the save fails. The
// warning names the path, has the window as parent, and the window stays shown.
TEST_F(SettingsWindowTest, SaveFailureIsToldAndTheWindowStaysOpen) {
    testing::writeFileBytes(directory_ / "plain-file", "not a directory");
    const std::filesystem::path unwritable = directory_ / "plain-file" / "config.ini";
    SettingsStore store(unwritable);
    SettingsWindow window(store, dialogs_);
    ASSERT_TRUE(testing::showActive(window));

    press(window, "saveButton");

    ASSERT_EQ(dialogs_.calls().size(), 1u);
    const DialogCall& call = dialogs_.calls()[0];
    EXPECT_EQ(call.kind, DialogCall::Kind::Warn);
    EXPECT_EQ(call.caption, "配置");
    EXPECT_TRUE(call.text.contains(QString::fromStdString(unwritable.string()))) << call.text.toStdString();
    EXPECT_EQ(call.parent, &window);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(SettingsWindowTest, APathLongerThanTheStoreKeepsIsRefusedAndNothingIsWritten) {
    // 3414 characters of three bytes each: the limit is in bytes.
    QString tooLong;
    // 3414 characters × 3 bytes = 10242 bytes, three over the 10239 passed to taskPathTooLong as
    // the limit.
    for (int count = 0; count < 3414; ++count) tooLong += QStringLiteral("任");
    SettingsWindow window(store_, dialogs_, nullptr, trust_);
    ASSERT_TRUE(testing::showActive(window));
    taskPath(window).setText(tooLong);

    press(window, "saveButton");

    ASSERT_EQ(dialogs_.calls().size(), 1u);
    EXPECT_EQ(dialogs_.calls()[0].kind, DialogCall::Kind::Warn);
    EXPECT_EQ(dialogs_.calls()[0].text, qtText(presenter::texts::taskPathTooLong(10242, 10239)));
    EXPECT_TRUE(dialogs_.calls()[0].text.contains("10242")) << dialogs_.calls()[0].text.toStdString();
    EXPECT_TRUE(window.isVisible());
    // No file was created, so a refused path blocks every key, not just the path.
    EXPECT_FALSE(std::filesystem::exists(settingsPath_));

    // One character fewer fits, and is saved whole.
    tooLong.chop(1);
    // 3413 characters make exactly 10239 bytes, and this is accepted, so a path of exactly the
    // limit is allowed.
    taskPath(window).setText(tooLong);
    press(window, "saveButton");
    EXPECT_EQ(dialogs_.calls().back().kind, DialogCall::Kind::Inform);
    EXPECT_EQ(store_.read(settings::kPath, ""), tooLong.toStdString());
}

// Shown cut, it would be saved cut: another command than the one stored.
TEST_F(SettingsWindowTest, AStoredPathTooLongIsShownWholeAndNotSavedCut) {
    // "/bin/true" is 9 bytes, so the text up to the padding's end is kValueLimit bytes and the
    // trailing command lies past it; cutting at the limit would leave only /bin/true and spaces.
    const std::string tooLong = "/bin/true" + std::string(settings::kValueLimit - 9, ' ') + "; reboot";
    const std::string before = "[config]\nrun=on\npath=" + tooLong + "\n";
    writeSettings(before);
    SettingsWindow window(store_, dialogs_, nullptr, trust_);
    ASSERT_TRUE(testing::showActive(window));
    // The box holds every byte of the stored path, not a truncated copy.
    EXPECT_EQ(taskPath(window).text().toStdString(), tooLong);

    press(window, "saveButton");

    ASSERT_EQ(dialogs_.calls().size(), 1u);
    EXPECT_EQ(dialogs_.calls()[0].text, qtText(presenter::texts::taskPathTooLong(tooLong.size(), 10239)));
    EXPECT_TRUE(window.isVisible());
    // Refusing leaves the file byte for byte as it was written.
    EXPECT_EQ(settingsBytes(), before);
}

// The four rows are a missing file in an existing folder, a program name not found, a folder, and
// an empty command line. Each is still saved with run on, the window closes, and the warning
// starts with the savedButTaskCannotStart text for an empty detail and then gives that row's
// reason.
TEST_F(SettingsWindowTest, ATaskThatCannotStartIsSavedAndTheWarningSaysWhy) {
    std::filesystem::create_directory(directory_ / "folder");
    const std::string folder = (directory_ / "folder").string();
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {folder + "/备份.sh --now", folder + "/备份.sh”：不存在"},
        {"quorbel-no-such-program --now", "中找不到程序“quorbel-no-such-program”"},
        {folder, folder + "”是文件夹"},
        {"", "没有设置命令行"},
    };
    for (const Case& item : cases) {
        // The recorder is shared across rows, so it is cleared to make index 0 this row's call.
        dialogs_.clearCalls();
        SettingsWindow window(store_, dialogs_, nullptr, trust_);
        ASSERT_TRUE(testing::showActive(window));
        runTask(window).setChecked(true);
        taskPath(window).setText(QString::fromStdString(item.path));

        press(window, "saveButton");

        EXPECT_EQ(store_.read(settings::kPath, "unset"), item.path);
        EXPECT_EQ(store_.read(settings::kRun, ""), "on");
        ASSERT_EQ(dialogs_.calls().size(), 1u) << item.path;
        const DialogCall& call = dialogs_.calls()[0];
        EXPECT_EQ(call.kind, DialogCall::Kind::Warn) << item.path;
        EXPECT_EQ(call.caption, "配置");
        EXPECT_TRUE(call.text.startsWith(qtText(presenter::texts::savedButTaskCannotStart(""))))
            << call.text.toStdString();
        EXPECT_TRUE(call.text.contains(QString::fromStdString(item.reason))) << call.text.toStdString();
        EXPECT_FALSE(window.isVisible());
    }
}

// Each row refuses one path, either the settings file or the task. The save still writes the path,
// and the warning holds the refusal text after a lead saying which file others could change.
TEST_F(SettingsWindowTest, ATaskTheTrustRuleRefusesIsSavedAndTheWarningSaysWhy) {
    const std::string task = (directory_ / "task.sh").string();
    testing::writeFileBytes(task, "#!/bin/sh\n");
    ASSERT_EQ(chmod(task.c_str(), 0755), 0);
    struct Case {
        std::filesystem::path refused;
        const char* refusal;
        const char* reason;
    };
    const Case cases[] = {
        {settingsPath_, "config.ini is writable", "除 root 以外的用户也能修改设置：config.ini is writable"},
        {task, "task.sh is owned by uid 1000", "除 root 以外的用户也能修改该任务：task.sh is owned by uid 1000"},
    };
    for (const Case& item : cases) {
        dialogs_.clearCalls();
        // A new checker for each row, so one row's refusal cannot carry into the next.
        testing::FakeFileTrust trust;
        trust.refuse(item.refused, item.refusal);
        SettingsWindow window(store_, dialogs_, nullptr, trust);
        runTask(window).setChecked(true);
        taskPath(window).setText(QString::fromStdString(task));

        press(window, "saveButton");

        EXPECT_EQ(store_.read(settings::kPath, ""), task);
        ASSERT_EQ(dialogs_.calls().size(), 1u);
        EXPECT_EQ(dialogs_.calls()[0].kind, DialogCall::Kind::Warn);
        EXPECT_TRUE(dialogs_.calls()[0].text.contains(QString::fromUtf8(item.reason)))
            << dialogs_.calls()[0].text.toStdString();
    }
}

// With run unchecked, a path that does not exist still gets only the information message, and the
// trust checker records no check at all.
TEST_F(SettingsWindowTest, ATaskIsNotCheckedWhenItIsNotToRun) {
    SettingsWindow window(store_, dialogs_, nullptr, trust_);
    runTask(window).setChecked(false);
    taskPath(window).setText("/nonexistent/备份.sh");

    press(window, "saveButton");

    ASSERT_EQ(dialogs_.calls().size(), 1u);
    EXPECT_EQ(dialogs_.calls()[0].kind, DialogCall::Kind::Inform);
    EXPECT_TRUE(trust_.checked().empty());
}

struct CountModeCase {
    const char* name;
    const char* file;  // the "countMode" line, or nothing
    bool shownChecked;
    std::optional<bool> checkedByOperator;  // none: left as loaded
    const char* saved;                      // "unset": no such key in the file
};

class SettingsWindowCountModeTest : public SettingsWindowTest, public ::testing::WithParamInterface<CountModeCase> {};

// Every file starts with shutdownBy=any, so the test can also confirm that the host key survives
// the save unchanged.
TEST_P(SettingsWindowCountModeTest, TheBoxShowsAndSavesTheCountMode) {
    const CountModeCase& item = GetParam();
    writeSettings(std::string("[config]\nshutdownBy=any\n") + item.file);
    SettingsWindow window(store_, dialogs_);
    auto& box = childNamed<QCheckBox>(window, "consecutiveCountCheck");
    EXPECT_EQ(box.text(), "连续计数（应答后清零）");
    EXPECT_EQ(box.isChecked(), item.shownChecked);
    if (item.checkedByOperator) box.setChecked(*item.checkedByOperator);

    press(window, "saveButton");

    EXPECT_EQ(store_.read(settings::kCountMode, "unset"), item.saved);
    EXPECT_EQ(store_.read(settings::kShutdownBy, ""), "any");
}

// The box is checked only for exactly "consecutive". Left untouched, the key stays as stored or
// absent; touched, it is written as consecutive or cumulative.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsWindowCountModeTest,
    ::testing::Values(CountModeCase{"AbsentLeftAlone", "", false, std::nullopt, "unset"},
                      CountModeCase{"AbsentChecked", "", false, true, "consecutive"},
                      CountModeCase{"ConsecutiveLeftAlone", "countMode=consecutive\n", true, std::nullopt,
                                    "consecutive"},
                      CountModeCase{"ConsecutiveCleared", "countMode=consecutive\n", true, false, "cumulative"},
                      CountModeCase{"CumulativeLeftAlone", "countMode=cumulative\n", false, std::nullopt, "cumulative"},
                      // A text the program does not know counts as cumulative and stays as written.
                      CountModeCase{"UnknownLeftAlone", "countMode=CONSECUTIVE\n", false, std::nullopt, "CONSECUTIVE"},
                      CountModeCase{"UnknownChecked", "countMode=CONSECUTIVE\n", false, true, "consecutive"}),
    [](const auto& instance) { return std::string(instance.param.name); });

struct StartGraceCase {
    const char* name;
    const char* file;  // the "startGrace" line, or nothing
    const char* shown;
    const char* typed;  // nothing: left as loaded
    const char* saved;  // "unset": no such key in the file
};

class SettingsWindowStartGraceTest : public SettingsWindowTest, public ::testing::WithParamInterface<StartGraceCase> {};

// An absent key is shown as 180 and stays absent if untouched. A typed value is saved as typed,
// and an emptied box saves 180.
TEST_P(SettingsWindowStartGraceTest, TheBoxShowsAndSavesTheStartGrace) {
    const StartGraceCase& item = GetParam();
    writeSettings(std::string("[config]\nshutdownBy=any\n") + item.file);
    SettingsWindow window(store_, dialogs_);
    auto& box = childNamed<QLineEdit>(window, "startGraceEdit");
    EXPECT_EQ(box.text().toStdString(), item.shown);
    EXPECT_FALSE(box.toolTip().isEmpty()) << "the box says what it does";
    if (item.typed) box.setText(QString::fromUtf8(item.typed));

    press(window, "saveButton");

    EXPECT_EQ(store_.read(settings::kStartGrace, "unset"), item.saved);
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsWindowStartGraceTest,
                         ::testing::Values(StartGraceCase{"AbsentLeftAlone", "", "180", nullptr, "unset"},
                                           StartGraceCase{"AbsentSetToZero", "", "180", "0", "0"},
                                           StartGraceCase{"AbsentSetLonger", "", "180", "600", "600"},
                                           StartGraceCase{"KeptAsWritten", "startGrace=90\n", "90", nullptr, "90"},
                                           // Emptied: the default again, written out.
                                           StartGraceCase{"Emptied", "startGrace=90\n", "90", "", "180"}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The box shares the task checkbox's parent, starts at or below that checkbox's bottom edge, and
// lies wholly inside the parent's rectangle.
TEST_F(SettingsWindowTest, TheCountModeBoxSitsBelowTheTaskInsideTheOptionsGroup) {
    SettingsWindow window(store_, dialogs_);
    auto& box = childNamed<QCheckBox>(window, "consecutiveCountCheck");
    EXPECT_EQ(box.parentWidget(), runTask(window).parentWidget());
    EXPECT_GE(box.geometry().top(), runTask(window).geometry().bottom());
    EXPECT_TRUE(box.parentWidget()->rect().contains(box.geometry())) << "cut off by its group";
}

TEST_F(SettingsWindowTest, BrowseRemembersTheLastConfirmedFile) {
    testing::TemporaryDirectory taskDirectory;
    const QString taskFile = QString::fromStdString((taskDirectory / "task.sh").string());
    SettingsWindow window(store_, dialogs_);
    taskPath(window).setText("typed by hand");

    // A cancelled open dialog returns an empty name, which leaves the typed text alone.
    dialogs_.scriptOpenFile("");  // cancelled on first use
    press(window, "browseButton");
    EXPECT_EQ(taskPath(window).text(), "typed by hand");

    dialogs_.scriptOpenFile(taskFile);
    press(window, "browseButton");
    EXPECT_EQ(taskPath(window).text(), taskFile);
    // Confirming a file also moves the process into that file's folder, which the fixture
    // destructor undoes.
    EXPECT_EQ(std::filesystem::current_path(), taskDirectory.path());

    taskPath(window).setText("edited again");
    dialogs_.scriptOpenFile("");  // cancelled after a confirmed choice
    press(window, "browseButton");
    // Cancelling puts back the last confirmed file and discards "edited again".
    EXPECT_EQ(taskPath(window).text(), taskFile);

    // Each open dialog was started from the last confirmed file, so it was empty until the second
    // browse confirmed one.
    const auto choices = dialogs_.callsOf(DialogCall::Kind::ChooseOpenFile);
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].text, "");
    EXPECT_EQ(choices[1].text, "");
    EXPECT_EQ(choices[2].text, taskFile);
}

}  // namespace
}  // namespace quorbel
