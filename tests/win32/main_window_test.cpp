// The system headers below need <windows.h> first.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "common/wide_text.h"
#include "hostdata/host_list_file.h"
#include "hostdata/host_table.h"
#include "presenter/address_refusal.h"
#include "presenter/history_chart.h"
#include "presenter/main_window_rules.h"
#include "presenter/texts.h"
#include "running_window_program.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/temporary_directory.h"
#include "win32/control_ids.h"

namespace quorbel::win32 {
namespace {

using namespace std::chrono_literals;
using testing::focusedControl;
using testing::listViewCellText;
using testing::RunningWindowProgram;
using testing::waitUntil;
using testing::windowText;

using testing::kMainWindowClass;
using testing::kMessageBoxClass;
using testing::kSecondaryWindowClass;
using testing::kStartTimeout;
using testing::kStepTimeout;

// Presenter texts are narrow strings; the window API and the list cells compare as wide text, so
// every title, mark and expected cell goes through this conversion before it is compared.
std::wstring wide(std::string_view text) { return toWide(text); }

// Toolbar buttons send command ids laid out from kToolbarCommandBase in the order of
// presenter::ToolbarAction, so an action whose enum value is 2 is posted as kToolbarCommandBase +
// 2, the same WM_COMMAND a click on that button would send.
int toolbarCommand(presenter::ToolbarAction action) { return kToolbarCommandBase + static_cast<int>(action); }

// The rows of a host list file, as (name, address).
std::vector<std::pair<std::string, std::string>> savedHosts(const std::filesystem::path& path) {
    // The file is read back through the same decoding the program uses, so the comparison is by
    // rows rather than by bytes, and a file that decodes to nothing gives an empty vector.
    HostTable table;
    applyHostList(table, decodeHostList(testing::readFileBytes(path)));
    std::vector<std::pair<std::string, std::string>> hosts;
    // Only the name and address columns are kept, in table order, so the expectations below also
    // check that an added host lands after the existing ones.
    for (int row = 0; row < table.rowCount(); ++row)
        hosts.emplace_back(table.cellText(row, NameColumn), table.cellText(row, AddressColumn));
    return hosts;
}

// A picture of `window` kept in the build directory for a person to look at.
void keepPicture(HWND window, const char* name) {
    // The picture goes to the screenshot directory under the build tree; a failed save fails the
    // calling test through ASSERT_TRUE, which only returns from this helper.
    const std::filesystem::path picture = testing::buildPath(QUORBEL_SCREENSHOT_DIR) / name;
    ASSERT_TRUE(testing::saveWindowPicture(window, picture)) << picture.string();
    std::cout << "Picture: " << picture.string() << std::endl;
}

// LVM_GETITEMCOUNT answers with the list view's row count as an LRESULT, narrowed here to int for
// comparison with small literals.
int listRowCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

// The program in a directory of its own, with two loopback hosts and a
// shutdown method no machine has, so that even a fire could not shut
// anything down.
class MainWindowTest : public ::testing::Test {
protected:
    // Every test of this fixture runs a fresh copy of the program against files in its own
    // temporary directory, so edits, saves and the running-program refusal never touch the build's
    // own files.
    void SetUp() override {
        // Without an X display under Wine no window can be created, so the whole test is skipped
        // rather than failed.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY is not set): the windows cannot be shown";
        // The copy sits beside db.kdb and config.ini, which the program reads from its own
        // directory.
        program_ = directory_.path() / "quorbel.exe";
        std::filesystem::copy_file(testing::buildPath(QUORBEL_PROGRAM), program_);
        // Called from SetUp, not the constructor, so an override such as DamagedHostListTest's is
        // the one that runs.
        writeHostList();
        // shutdownType=9 selects none of the four method options, as the settings test checks, so
        // no round can lead to a real shutdown; count=100 and shutdownBy=any are the values that
        // test expects to see.
        testing::writeFileBytes(directory_ / "config.ini",
                                "[config]\r\nshutdownBy=any\r\ncount=100\r\nshutdownType=9\r\n");
        // The program is started only after both files exist, since it reads them as it starts.
        running_ = std::make_unique<RunningWindowProgram>(program_);
        ASSERT_TRUE(running_->started()) << running_->failure();
        // The main window is found by its registered class and by the presenter's title, waiting
        // up to kStartTimeout because Wine can be slow to show the first window.
        mainWindow_ = running_->findWindow(kMainWindowClass, wide(presenter::texts::mainWindowTitle()), kStartTimeout);
        ASSERT_NE(mainWindow_, nullptr) << "the main window did not appear";
        // The host list is a child of the main window found by its control id; later tests read
        // its cells through listViewCellText.
        list_ = GetDlgItem(mainWindow_, kListViewId);
        ASSERT_NE(list_, nullptr);
    }

    // The default list has two loopback hosts, so a probe can be answered without leaving the
    // machine.
    virtual void writeHostList() {
        testing::writeHosts(directory_ / "db.kdb", {{"本机", "127.0.0.1"}, {"回环二", "127.0.0.2"}});
    }

    // Declared before the running program so it outlives it: members are destroyed in reverse
    // order, and the program is ended before its directory is removed.
    testing::TemporaryDirectory directory_;
    std::filesystem::path program_;
    std::unique_ptr<RunningWindowProgram> running_;
    HWND mainWindow_ = nullptr;
    HWND list_ = nullptr;
};

// How the operator may ask to close the window, each of which asks first.
struct CloseRequest {
    // Used as the gtest parameter name, so it must be a plain identifier and unique among the
    // requests.
    const char* name;
    UINT message;
    WPARAM wParam;
    // Escape goes to the list view, which holds the focus, because a real key press is delivered
    // to the focused control and not to its parent.
    bool toList;  // a key goes to the control with the focus
};
// Three ways to ask for closing; each must raise the same question, whose caption is
// presenter::texts::closeCaption().
const CloseRequest kCloseRequests[] = {
    {"CloseBox", WM_CLOSE, 0, false},
    {"Escape", WM_KEYDOWN, VK_ESCAPE, true},
    {"TrayMenuExit", WM_COMMAND, kTrayMenuExit, false},
};

class CloseRequestTest : public MainWindowTest, public ::testing::WithParamInterface<CloseRequest> {
protected:
    // Posting rather than sending lets the program show its modal question without blocking the
    // test thread.
    void request() {
        const CloseRequest& close = GetParam();
        ASSERT_TRUE(PostMessageW(close.toList ? list_ : mainWindow_, close.message, close.wParam, 0));
    }
};

// The same request is made twice: first answered No, which must leave the program running, then
// Yes, which must end it with exit code 0.
TEST_P(CloseRequestTest, AsksAndEndsOnlyAfterYes) {
    request();
    HWND question = running_->findWindow(kMessageBoxClass, wide(presenter::texts::closeCaption()), kStepTimeout);
    ASSERT_NE(question, nullptr) << "the close question did not appear";
    // The message box is answered by posting the command its No button would send.
    ASSERT_TRUE(PostMessageW(question, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0));
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(question); }, kStepTimeout));
    // An exit within one second after No counts as the program ending; no exit within that time is
    // taken as still running.
    EXPECT_FALSE(running_->waitForExit(1s).has_value()) << "No must keep the program running";
    EXPECT_TRUE(IsWindow(mainWindow_));

    request();
    question = running_->findWindow(kMessageBoxClass, wide(presenter::texts::closeCaption()), kStepTimeout);
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(PostMessageW(question, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0));
    // After Yes the program must end by itself within kStepTimeout; a missing exit code means it
    // is still running.
    const std::optional<DWORD> exitCode = running_->waitForExit(kStepTimeout);
    ASSERT_TRUE(exitCode.has_value()) << "the program did not end after Yes";
    EXPECT_EQ(*exitCode, 0u);
}

// The test names come from each request's name field, giving for example
// Requests/CloseRequestTest.AsksAndEndsOnlyAfterYes/Escape.
INSTANTIATE_TEST_SUITE_P(Requests, CloseRequestTest, ::testing::ValuesIn(kCloseRequests),
                         [](const auto& request) { return std::string(request.param.name); });

// A second program on the same files would lose the first one's edits and,
// at a fire, shut the machine down twice: it says so and ends.
TEST_F(MainWindowTest, ASecondProgramOnTheSameFilesIsRefused) {
    // The second copy is started from the same executable in the same directory, so it meets the
    // same host list and settings files as the first.
    RunningWindowProgram second(program_);
    ASSERT_TRUE(second.started()) << second.failure();
    // The refusal is a message box captioned with the main window's title, shown by the second
    // process only.
    HWND refusal = second.findWindow(kMessageBoxClass, wide(presenter::texts::mainWindowTitle()), kStartTimeout);
    ASSERT_NE(refusal, nullptr) << "the second program showed no refusal";
    ASSERT_TRUE(PostMessageW(refusal, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0));
    const std::optional<DWORD> exitCode = second.waitForExit(kStepTimeout);
    ASSERT_TRUE(exitCode.has_value());
    // Exit code 1 tells the refusal apart from the normal end after the close question, which
    // gives 0.
    EXPECT_EQ(*exitCode, 1u);
    EXPECT_TRUE(IsWindow(mainWindow_)) << "the first program must go on";
}

TEST_F(MainWindowTest, ShowsTheHostListAndTheTrayIcon) {
    // Rows may appear after the window does, so the count is waited for; the streamed count shows
    // what was there on failure.
    ASSERT_TRUE(waitUntil([&] { return listRowCount(list_) == 2; }, kStepTimeout)) << listRowCount(list_);
    EXPECT_EQ(listViewCellText(list_, 0, NameColumn), L"本机");
    EXPECT_EQ(listViewCellText(list_, 0, AddressColumn), L"127.0.0.1");
    EXPECT_EQ(listViewCellText(list_, 1, NameColumn), L"回环二");
    EXPECT_EQ(listViewCellText(list_, 1, AddressColumn), L"127.0.0.2");
    // The program marks a successful tray icon addition with a window property, which is how the
    // test can see it from outside.
    EXPECT_TRUE(waitUntil([&] { return GetPropW(mainWindow_, kTrayShownProperty) != nullptr; }, kStepTimeout))
        << "the tray icon was not added";

    // A round now, so the picture shows its results; 127.0.0.1 answers or the status bar says why.
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Refresh), 0));
    waitUntil([&] { return !listViewCellText(list_, 0, ResponseColumn).empty(); }, 10s);
    // A short pause lets the list repaint before its picture is taken.
    Sleep(500);
    keepPicture(mainWindow_, "win32_main_window.bmp");
}

TEST_F(MainWindowTest, HidesToTheTrayAndComesBackOnAClick) {
    // Hide must leave a way back: the tray icon property must still be set once the window is
    // hidden.
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Hide), 0));
    ASSERT_TRUE(waitUntil([&] { return !IsWindowVisible(mainWindow_); }, kStepTimeout));
    EXPECT_NE(GetPropW(mainWindow_, kTrayShownProperty), nullptr) << "hidden without a tray icon to come back by";
    // Posting kTrayMessage with the icon id and WM_LBUTTONUP imitates the notification the shell
    // sends on a left click on the tray icon.
    ASSERT_TRUE(PostMessageW(mainWindow_, kTrayMessage, kTrayIconId, WM_LBUTTONUP));
    EXPECT_TRUE(waitUntil([&] { return IsWindowVisible(mainWindow_) != FALSE; }, kStepTimeout));
}

// Covers the full path of an added host: modal window, focus on the name box, saving the list
// file, and the new row in the list.
TEST_F(MainWindowTest, AddHostWindowAddsTheHostAndSavesTheList) {
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Add), 0));
    HWND addHost = running_->findWindow(kSecondaryWindowClass, wide(presenter::texts::addHostTitle()), kStepTimeout);
    ASSERT_NE(addHost, nullptr) << "the add-host window did not appear";
    // While the add-host window is open, the main window must be disabled, as a modal window makes
    // it.
    EXPECT_FALSE(IsWindowEnabled(mainWindow_)) << "the add-host window must be modal";
    HWND name = GetDlgItem(addHost, kHostNameEditId);
    HWND address = GetDlgItem(addHost, kHostAddressEditId);
    HWND confirm = GetDlgItem(addHost, kConfirmButtonId);
    ASSERT_TRUE(name && address && confirm);
    // The name box must get the focus by itself so the operator can type at once.
    EXPECT_TRUE(waitUntil([&] { return focusedControl(addHost) == name; }, 5s)) << "the name box has no focus";
    const std::wstring newName = L"新主机";
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(newName.c_str()));
    // MAKEIPADDRESS(127, 0, 0, 3) packs the four fields for the IP address control, which the list
    // later shows as 127.0.0.3.
    SendMessageW(address, IPM_SETADDRESS, 0, MAKEIPADDRESS(127, 0, 0, 3));
    Sleep(300);
    keepPicture(addHost, "win32_add_host_window.bmp");
    // Only there because SendMessageTimeoutW needs somewhere to put the result.
    DWORD_PTR ignored = 0;
    // The click is sent with a ten-second limit and SMTO_ABORTIFHUNG so a handler that blocks
    // cannot hang the test; the wait below, not this call's result, decides whether the window
    // closed.
    SendMessageTimeoutW(confirm, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored);
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(addHost); }, kStepTimeout)) << "the add-host window stayed open";

    const std::vector<std::pair<std::string, std::string>> expected{
        {"本机", "127.0.0.1"}, {"回环二", "127.0.0.2"}, {"新主机", "127.0.0.3"}};
    // The new host is appended after the two written by the fixture, and the file must hold all
    // three in that order.
    EXPECT_TRUE(waitUntil([&] { return savedHosts(directory_ / "db.kdb") == expected; }, kStepTimeout));
    ASSERT_TRUE(waitUntil([&] { return listRowCount(list_) == 3; }, kStepTimeout));
    EXPECT_EQ(listViewCellText(list_, 2, NameColumn), newName);
    EXPECT_EQ(listViewCellText(list_, 2, AddressColumn), L"127.0.0.3");
    // The main window is enabled again only once the modal window has gone; two seconds allows for
    // that message to be handled.
    EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(mainWindow_) != FALSE; }, 2s))
        << "still blocked by the closed window";
}

// A blank address box is an empty address: the host is listed and saved.
TEST_F(MainWindowTest, AddHostWindowWithABlankAddressAddsTheHostWithoutOne) {
    // The address box is never touched here, so it stays blank when the host is confirmed.
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Add), 0));
    HWND addHost = running_->findWindow(kSecondaryWindowClass, wide(presenter::texts::addHostTitle()), kStepTimeout);
    ASSERT_NE(addHost, nullptr);
    SendMessageW(GetDlgItem(addHost, kHostNameEditId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"未定"));
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(GetDlgItem(addHost, kConfirmButtonId), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored);
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(addHost); }, kStepTimeout)) << "the add-host window stayed open";
    // A blank IP address control is saved as an empty address, not as 0.0.0.0.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"本机", "127.0.0.1"}, {"回环二", "127.0.0.2"}, {"未定", ""}};
    EXPECT_TRUE(waitUntil([&] { return savedHosts(directory_ / "db.kdb") == expected; }, kStepTimeout));
    ASSERT_TRUE(waitUntil([&] { return listRowCount(list_) == 3; }, kStepTimeout));
    EXPECT_EQ(listViewCellText(list_, 2, AddressColumn), L"");
}

// A host whose save failed is listed with a mark before its name until the
// list is saved whole again.
TEST_F(MainWindowTest, AnAddedHostWhoseSaveFailedIsMarkedUntilTheListIsSaved) {
    // The list must be loaded before the file is moved, or the program could read the folder
    // instead of the original list.
    ASSERT_TRUE(waitUntil([&] { return listRowCount(list_) == 2; }, kStepTimeout));
    const std::filesystem::path saved = directory_ / "db.kdb";
    // A folder in the file's place: every save fails until it goes.
    std::filesystem::rename(saved, directory_ / "saved.kdb");
    std::filesystem::create_directory(saved);
    // The file inside makes the folder non-empty.
    testing::writeFileBytes(saved / "keep", "x");
    // ASSERT_* inside this lambda only returns from the lambda, so a failure there does not stop
    // the test by itself; the checks after each call catch what it missed.
    auto add = [&](const wchar_t* name) {
        ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Add), 0));
        HWND addHost =
            running_->findWindow(kSecondaryWindowClass, wide(presenter::texts::addHostTitle()), kStepTimeout);
        ASSERT_NE(addHost, nullptr);
        SendMessageW(GetDlgItem(addHost, kHostNameEditId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name));
        ASSERT_TRUE(PostMessageW(GetDlgItem(addHost, kConfirmButtonId), BM_CLICK, 0, 0));
    };
    // The save of this host meets the folder and must fail, with a message box captioned
    // hostListSaveCaption().
    add(L"新主机");
    HWND warning = running_->findWindow(kMessageBoxClass, wide(presenter::texts::hostListSaveCaption()), kStepTimeout);
    ASSERT_NE(warning, nullptr) << "the failed save was not told";
    ASSERT_TRUE(PostMessageW(warning, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0));
    // The unsaved host is the third row, shown as the presenter's notSavedMark() followed by its
    // name, while the saved rows keep their plain names.
    const std::wstring marked = wide(presenter::texts::notSavedMark()) + L"新主机";
    ASSERT_TRUE(waitUntil([&] { return listViewCellText(list_, 2, NameColumn) == marked; }, kStepTimeout))
        << fromWide(listViewCellText(list_, 2, NameColumn));
    EXPECT_EQ(listViewCellText(list_, 0, NameColumn), L"本机");
    Sleep(300);
    // The picture keeps the marked row for a person to look at.
    keepPicture(mainWindow_, "win32_main_window_unsaved_host.bmp");

    // With the folder gone and the original file back, the next save can write the file again.
    std::filesystem::remove_all(saved);
    std::filesystem::rename(directory_ / "saved.kdb", saved);
    add(L"又一台");
    // Four rows means the earlier unsaved host was written along with the new one: the save writes
    // the whole list, not only the latest host.
    EXPECT_TRUE(waitUntil([&] { return savedHosts(saved).size() == 4; }, kStepTimeout));
    // Once the whole list is saved, the mark must go from the earlier row.
    EXPECT_TRUE(waitUntil([&] { return listViewCellText(list_, 2, NameColumn) == L"新主机"; }, kStepTimeout))
        << fromWide(listViewCellText(list_, 2, NameColumn));
    EXPECT_EQ(listViewCellText(list_, 3, NameColumn), L"又一台");
}

// The settings window shows the file's values, leaves a method it does not
// know as it was, and saves the edited limit; the "saved" notice closes it.
TEST_F(MainWindowTest, SettingsWindowSavesTheEditsAndKeepsAnUnknownMethod) {
    // The toolbar's Settings action opens the settings window; the Escape test below opens it from
    // the tray menu instead.
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Settings), 0));
    HWND settings = running_->findWindow(kSecondaryWindowClass, wide(presenter::texts::settingsTitle()), kStepTimeout);
    ASSERT_NE(settings, nullptr) << "the settings window did not appear";
    // Keys reach the first control, the rule chosen, at once.
    EXPECT_TRUE(waitUntil([&] { return focusedControl(settings) == GetDlgItem(settings, kAnyHostOptionId); }, 5s))
        << "the focus is on " << focusedControl(settings) << ", not on the rule";
    // shutdownBy=any in the file selects the any-host rule and leaves the all-hosts rule clear.
    EXPECT_EQ(IsDlgButtonChecked(settings, kAnyHostOptionId), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(settings, kAllHostsOptionId), BST_UNCHECKED);
    // shutdownType=9 matches none of the four method options, so each must be left unchecked
    // rather than defaulting to one of them.
    for (const int method : {kModeNormal1OptionId, kModeNormal2OptionId, kModeForce1OptionId, kModeForce2OptionId})
        EXPECT_EQ(IsDlgButtonChecked(settings, method), BST_UNCHECKED) << method;
    wchar_t limit[16] = {};
    // The limit box shows the file's count=100 as text.
    GetDlgItemTextW(settings, kFailLimitEditId, limit, 16);
    EXPECT_EQ(std::wstring(limit), L"100");

    Sleep(300);
    keepPicture(settings, "win32_settings_window.bmp");
    // Editing the limit and switching the rule gives two values the saved file must show.
    SetDlgItemTextW(settings, kFailLimitEditId, L"250");
    CheckDlgButton(settings, kAnyHostOptionId, BST_UNCHECKED);
    CheckDlgButton(settings, kAllHostsOptionId, BST_CHECKED);
    ASSERT_TRUE(PostMessageW(GetDlgItem(settings, kSaveButtonId), BM_CLICK, 0, 0));
    // Save shows a notice; its OK closes both the notice and the settings window.
    HWND saved = running_->findWindow(kMessageBoxClass, wide(presenter::texts::savedCaption()), kStepTimeout);
    ASSERT_NE(saved, nullptr) << "no saved notice";
    ASSERT_TRUE(PostMessageW(saved, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0));
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(settings); }, kStepTimeout)) << "the settings window stayed open";

    const std::string file = testing::readFileBytes(directory_ / "config.ini");
    EXPECT_NE(file.find("count=250"), std::string::npos) << file;
    EXPECT_NE(file.find("shutdownBy=all"), std::string::npos) << file;
    // shutdownType=9 must survive the save even though the window never showed it as a choice.
    EXPECT_NE(file.find("shutdownType=9"), std::string::npos) << file;
}

TEST_F(MainWindowTest, SettingsWindowClosedWithEscapeSavesNothing) {
    // The file's bytes before the edit, to compare whole after Escape.
    const std::string before = testing::readFileBytes(directory_ / "config.ini");
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, kTrayMenuSettings, 0));
    HWND settings = running_->findWindow(kSecondaryWindowClass, wide(presenter::texts::settingsTitle()), kStepTimeout);
    ASSERT_NE(settings, nullptr);
    SetDlgItemTextW(settings, kFailLimitEditId, L"7");
    // Escape goes to the limit box, the control with the focus after editing, as a real key press
    // would.
    ASSERT_TRUE(PostMessageW(GetDlgItem(settings, kFailLimitEditId), WM_KEYDOWN, VK_ESCAPE, 0));
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(settings); }, kStepTimeout)) << "Esc did not close the window";
    // Closing with Escape must write nothing, so the file must be byte for byte the same.
    EXPECT_EQ(testing::readFileBytes(directory_ / "config.ini"), before);
    EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(mainWindow_) != FALSE; }, 2s));
}

// Open at most once: a second click brings the open one forward.
TEST_F(MainWindowTest, HelpWindowOpensOnceAndClosesWithEscape) {
    // The help window is found and counted by its class and the presenter's help title.
    const std::wstring title = wide(presenter::texts::helpTitle());
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Help), 0));
    HWND help = running_->findWindow(kSecondaryWindowClass, title, kStepTimeout);
    ASSERT_NE(help, nullptr) << "the help window did not appear";
    Sleep(300);
    keepPicture(help, "win32_help_window.bmp");
    // The second request comes from the tray menu, a different way in, while the first window is
    // still open.
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, kTrayMenuHelp, 0));
    // There is no event to wait for when nothing should happen, so a fixed pause gives a second
    // window time to appear.
    Sleep(1000);
    int shown = 0;
    // FindWindowExW continues the search after the previous match, counting every top-level window
    // with this class and title.
    for (HWND window = FindWindowW(kSecondaryWindowClass, title.c_str()); window;
         window = FindWindowExW(nullptr, window, kSecondaryWindowClass, title.c_str()))
        ++shown;
    EXPECT_EQ(shown, 1);
    // Escape posted to the help window itself must close it.
    ASSERT_TRUE(PostMessageW(help, WM_KEYDOWN, VK_ESCAPE, 0));
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(help); }, kStepTimeout));
}

// The program's windows of one class, whatever their titles.
int shownWindows(const wchar_t* className) {
    // Counts the top-level windows of the class on the desktop, whatever their titles, by walking
    // the matches with FindWindowExW from the previous one.
    int shown = 0;
    for (HWND window = FindWindowW(className, nullptr); window;
         window = FindWindowExW(nullptr, window, className, nullptr))
        ++shown;
    return shown;
}

// One modal window at a time, however the others are asked for: the main
// window stays disabled until that one closes.
TEST_F(MainWindowTest, AModalWindowOpenKeepsTheOthersShut) {
    // The settings window is opened first; every later request must then be ignored while it stays
    // open.
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Settings), 0));
    HWND settings = running_->findWindow(kSecondaryWindowClass, wide(presenter::texts::settingsTitle()), kStepTimeout);
    ASSERT_NE(settings, nullptr);
    // Help from the tray menu, Add from the toolbar and Settings again from the tray menu are all
    // posted while settings are open.
    for (const int request : {static_cast<int>(kTrayMenuHelp), toolbarCommand(presenter::ToolbarAction::Add),
                              static_cast<int>(kTrayMenuSettings)})
        ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, request, 0));
    // A fixed pause again, since nothing should appear.
    Sleep(1000);
    EXPECT_EQ(shownWindows(kSecondaryWindowClass), 1);
    EXPECT_TRUE(IsWindow(settings));
    EXPECT_FALSE(IsWindowEnabled(mainWindow_)) << "the main window must stay blocked while settings are open";

    // Escape closes settings; afterwards no window of the class may remain, so none of the ignored
    // requests was kept to open later.
    ASSERT_TRUE(PostMessageW(settings, WM_KEYDOWN, VK_ESCAPE, 0));
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(settings); }, kStepTimeout));
    EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(mainWindow_) != FALSE; }, 2s));
    EXPECT_EQ(shownWindows(kSecondaryWindowClass), 0);
}

// The window a double-click on a host opens: its response chart from the
// presenter's model, drawn as the rounds come, and the shares under it.
// One window a host: a second double-click brings it forward.
int shownWindows(const wchar_t* className);
// A pixel counts as red when red is above 180 and green and blue are below 90: RGB(220, 40, 40)
// counts, RGB(200, 120, 60) does not.
bool isMissRed(COLORREF colour) { return GetRValue(colour) > 180 && GetGValue(colour) < 90 && GetBValue(colour) < 90; }
// A pixel counts as blue when blue is above 160 and red below 90, with green free: RGB(30, 144,
// 255) counts.
bool isLineBlue(COLORREF colour) { return GetBValue(colour) > 160 && GetRValue(colour) < 90; }

// Covers opening a host's history by double-click, the chart drawing as rounds come, one window
// per host, and closing with Escape.
TEST_F(MainWindowTest, DoubleClickingAHostOpensItsHistoryOnce) {
    ASSERT_TRUE(waitUntil([&] { return listRowCount(list_) == 2; }, kStepTimeout));
    // Returns false if the cell has no rectangle or any post fails, so the ASSERT_TRUE below
    // reports either case.
    const auto doubleClick = [&](int row) {
        const std::optional<RECT> cell = testing::listViewCellRect(list_, row, AddressColumn);
        if (!cell) return false;
        // The click goes to the middle of the address cell: a cell from (100, 20) to (200, 40) is
        // clicked at (150, 30), in list-view client coordinates.
        const LPARAM at = MAKELPARAM((cell->left + cell->right) / 2, (cell->top + cell->bottom) / 2);
        // Down, up, double-click, up is the order of messages a real double-click delivers to a
        // window whose class takes double-clicks.
        return PostMessageW(list_, WM_LBUTTONDOWN, MK_LBUTTON, at) && PostMessageW(list_, WM_LBUTTONUP, 0, at) &&
               PostMessageW(list_, WM_LBUTTONDBLCLK, MK_LBUTTON, at) && PostMessageW(list_, WM_LBUTTONUP, 0, at);
    };
    ASSERT_TRUE(doubleClick(0));
    const wchar_t* const historyClass = L"QuorbelHistoryWindow";
    HWND history =
        running_->findWindow(historyClass, wide(presenter::texts::historyTitle("本机", "127.0.0.1")), kStepTimeout);
    ASSERT_NE(history, nullptr) << "no history window";
    // Before any round the span line must be the presenter's text for no span.
    EXPECT_EQ(windowText(GetDlgItem(history, kHistorySpanLineId)), wide(presenter::historySpanLine(std::nullopt)));

    // Rounds asked for now: answered (blue) or missed (red), each is drawn
    // within the window's second, and the shares count it.
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Refresh), 0));
    // Takes a fresh picture of the window each time; any red or blue pixel counts as a drawn
    // round.
    const auto chartDrawn = [&] {
        const std::optional<testing::WindowPicture> picture = testing::windowPicture(history);
        if (!picture) return false;
        return std::any_of(picture->pixels.begin(), picture->pixels.end(),
                           [](COLORREF colour) { return isMissRed(colour) || isLineBlue(colour); });
    };
    EXPECT_TRUE(waitUntil(chartDrawn, kStepTimeout)) << "no round drawn in the chart";
    // The wait ends once the shares line no longer contains a '-'.
    EXPECT_TRUE(waitUntil(
        [&] { return windowText(GetDlgItem(history, kHistorySharesLineId)).find(L"-") == std::wstring::npos; },
        kStepTimeout))
        << fromWide(windowText(GetDlgItem(history, kHistorySharesLineId)));
    // A second round gives the kept picture more than one point.
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Refresh), 0));
    // The pause lets that round finish and be drawn before the picture is taken.
    Sleep(2500);
    keepPicture(history, "win32_history_window.bmp");

    // A second double-click on the same host must not open a second window.
    ASSERT_TRUE(doubleClick(0));
    Sleep(1000);
    EXPECT_EQ(shownWindows(historyClass), 1);
    // Modeless: the main window is still the operator's.
    EXPECT_TRUE(IsWindowEnabled(mainWindow_));
    // A different host opens its own window, so two now exist.
    ASSERT_TRUE(doubleClick(1));
    EXPECT_NE(running_->findWindow(historyClass, wide(presenter::texts::historyTitle("回环二", "127.0.0.2")),
                                   kStepTimeout),
              nullptr);
    EXPECT_EQ(shownWindows(historyClass), 2);
    // Escape posted to the first history window closes only that one.
    ASSERT_TRUE(PostMessageW(history, WM_KEYDOWN, VK_ESCAPE, 0));
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(history); }, kStepTimeout)) << "Esc did not close it";
}

// A host list the program cannot read whole: zeros where the list should be.
class DamagedHostListTest : public MainWindowTest {
protected:
    // Four kilobytes of zeros in place of the host list, so the program cannot decode it.
    void writeHostList() override { testing::writeFileBytes(directory_ / "db.kdb", std::string(4096, '\0')); }
};

// The notice is longer than the status bar shows; its tip holds it whole.
// Once the list is saved whole again, the notice goes.
TEST_F(DamagedHostListTest, TheStatusIsReadableWholeAndGoesOnceTheListIsSaved) {
    // The status bar's tooltip window is reached through a property on the main window.
    HWND statusBar = GetDlgItem(mainWindow_, kStatusBarId);
    auto tip = [&] {
        return testing::toolTipText(static_cast<HWND>(GetPropW(mainWindow_, kStatusTipProperty)), mainWindow_,
                                    statusBar);
    };
    ASSERT_NE(statusBar, nullptr);
    // Without the property there is no tip, and tip() would have no tooltip window to ask.
    ASSERT_NE(GetPropW(mainWindow_, kStatusTipProperty), nullptr) << "the status bar has no tip";
    const std::wstring notice = windowText(statusBar);
    ASSERT_FALSE(notice.empty()) << "no damage notice shown";
    // The tip must hold the same text as the status bar, whole.
    EXPECT_EQ(tip(), notice);

    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Add), 0));
    HWND addHost = running_->findWindow(kSecondaryWindowClass, wide(presenter::texts::addHostTitle()), kStepTimeout);
    ASSERT_NE(addHost, nullptr);
    // Only the address is set: the name box is left empty.
    SendMessageW(GetDlgItem(addHost, kHostAddressEditId), IPM_SETADDRESS, 0, MAKEIPADDRESS(127, 0, 0, 3));
    ASSERT_TRUE(PostMessageW(GetDlgItem(addHost, kConfirmButtonId), BM_CLICK, 0, 0));
    // One row means the damaged list was not kept: only the new host is saved.
    EXPECT_TRUE(waitUntil([&] { return savedHosts(directory_ / "db.kdb").size() == 1; }, kStepTimeout));
    // A whole save clears the notice, and the tip must empty with it.
    EXPECT_TRUE(waitUntil([&] { return windowText(statusBar).empty(); }, kStepTimeout)) << windowText(statusBar);
    EXPECT_EQ(tip(), L"");
}

// An IPv6 address typed into the add-host window: added when it is probed,
// refused with the presenter's reason when the prober would skip it.
struct Ipv6Entry {
    // Used as the gtest parameter name, so it must be a plain identifier and unique.
    const char* name;
    const char* typed;
    const char* saved;  // null: refused
};
// Only " ::1 " is accepted; its surrounding spaces must be gone in the saved address. The others
// must each be refused.
const Ipv6Entry kIpv6Entries[] = {
    {"Loopback", " ::1 ", "::1"},
    {"LinkLocal", "fe80::1", nullptr},
    {"Ipv4Text", "127.0.0.1", nullptr},
    {"NotAnAddress", "::1::2", nullptr},
};

// Each case starts from the fixture's two hosts.
class AddIpv6HostTest : public MainWindowTest, public ::testing::WithParamInterface<Ipv6Entry> {};

TEST_P(AddIpv6HostTest, AddsOnlyAProbedAddress) {
    const Ipv6Entry& entry = GetParam();
    // The list file as it was, to show a refused address leaves it untouched.
    const std::string before = testing::readFileBytes(directory_ / "db.kdb");
    ASSERT_TRUE(PostMessageW(mainWindow_, WM_COMMAND, toolbarCommand(presenter::ToolbarAction::Add), 0));
    HWND addHost = running_->findWindow(kSecondaryWindowClass, wide(presenter::texts::addHostTitle()), kStepTimeout);
    ASSERT_NE(addHost, nullptr);
    // The IPv6 check swaps the IPv4 address control for a text box, which is waited for until
    // visible.
    ASSERT_TRUE(PostMessageW(GetDlgItem(addHost, kIpv6CheckId), BM_CLICK, 0, 0));
    HWND typed = GetDlgItem(addHost, kHostIpv6AddressEditId);
    ASSERT_TRUE(waitUntil([&] { return IsWindowVisible(typed) != FALSE; }, kStepTimeout));
    const std::wstring address = wide(entry.typed);
    SendMessageW(typed, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(address.c_str()));
    ASSERT_TRUE(PostMessageW(GetDlgItem(addHost, kConfirmButtonId), BM_CLICK, 0, 0));

    // An accepted address closes the window and is saved as the third, last row with the expected
    // text.
    if (entry.saved) {
        ASSERT_TRUE(waitUntil([&] { return !IsWindow(addHost); }, kStepTimeout));
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto hosts = savedHosts(directory_ / "db.kdb");
                return hosts.size() == 3 && hosts.back().second == entry.saved;
            },
            kStepTimeout));
        return;
    }
    // The presenter must also refuse the typed text, so the window and presenter::ipv6Refusal
    // agree on each case.
    EXPECT_TRUE(presenter::ipv6Refusal(entry.typed).has_value());
    // The refusal is a message box captioned addressRefusedCaption(); closing it must leave the
    // add-host window open for another try.
    HWND refusal =
        running_->findWindow(kMessageBoxClass, wide(presenter::texts::addressRefusedCaption()), kStepTimeout);
    ASSERT_NE(refusal, nullptr) << "no refusal shown";
    ASSERT_TRUE(PostMessageW(refusal, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0));
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(refusal); }, kStepTimeout));
    EXPECT_TRUE(IsWindow(addHost)) << "a refused address must keep the window open";
    // A refused address must not change the list file or the list's two rows.
    EXPECT_EQ(testing::readFileBytes(directory_ / "db.kdb"), before);
    EXPECT_EQ(listRowCount(list_), 2);
}

// Test names come from each entry's name field, such as
// Addresses/AddIpv6HostTest.AddsOnlyAProbedAddress/LinkLocal.
INSTANTIATE_TEST_SUITE_P(Addresses, AddIpv6HostTest, ::testing::ValuesIn(kIpv6Entries),
                         [](const auto& entry) { return std::string(entry.param.name); });

}  // namespace
}  // namespace quorbel::win32
