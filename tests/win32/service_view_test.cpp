// The Windows desktop program beside a running quorbeld.exe: it shows the
// service instead of monitoring, its edits go to the service's files, and
// the service reads them again through the service control manager's
// parameter-change control. The service runs in this test's own Wine
// prefix with --dry-run, probing the loopback address only.
//
// Wine makes a file's owner up from its Unix owner, so the service, elevated,
// refuses a host list found at its start: it starts with none, and the host
// the window adds comes in with the reload.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/host_table.h"
#include "presenter/main_window_rules.h"
#include "presenter/texts.h"
#include "running_window_program.h"
#include "service_client/service_state_read.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/windows_services.h"
#include "win32/control_ids.h"

namespace quorbel::win32 {
namespace {

using namespace std::chrono_literals;
using testing::anyServiceStarting;
using testing::listViewCellText;
using testing::RunningWindowProgram;
using testing::waitUntil;
using testing::windowText;

using testing::kMainWindowClass;
using testing::kMessageBoxClass;
using testing::kSecondaryWindowClass;
using testing::kStartTimeout;
using testing::kStepTimeout;

std::wstring wide(std::string_view text) { return toWide(text); }

int listRowCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

// The darkest pixel of the text of one cell of the list, on screen: black
// text is live, grey text is not. 256 when the cell cannot be seen.
int darkestInCell(HWND list, int row, int column) {
    const std::optional<RECT> cell = testing::listViewCellRect(list, row, column);
    const std::optional<testing::WindowPicture> picture = testing::windowPicture(list);
    if (!cell || !picture) return 256;
    RECT window{};
    GetWindowRect(list, &window);
    POINT corner{0, 0};
    ClientToScreen(list, &corner);
    const int left = corner.x - window.left;
    const int top = corner.y - window.top;
    int darkest = 256;
    // Inside the cell's grid lines.
    for (int y = cell->top + 1; y < cell->bottom - 1; ++y)
        for (int x = cell->left + 1; x < cell->right - 1; ++x) {
            if (x + left >= picture->width || y + top >= picture->height) continue;
            const COLORREF colour = picture->at(x + left, y + top);
            darkest = std::min(darkest, (GetRValue(colour) + GetGValue(colour) + GetBValue(colour)) / 3);
        }
    return darkest;
}

// Black or near it: text drawn as live.
constexpr int kLiveTextDarkest = 64;

// quorbeld.exe run to its end with `arguments`: its exit status, or -1.
int runQuorbeld(const std::vector<std::wstring>& arguments) {
    const RunningWindowProgram run(testing::buildPath(QUORBEL_DAEMON_PATH), arguments);
    if (!run.started()) return -1;
    const std::optional<DWORD> status = run.waitForExit(120s);
    return status ? static_cast<int>(*status) : -1;
}

class ServiceViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY is not set): the windows cannot be shown";
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
        if (manager_ == nullptr) GTEST_SKIP() << "no service control manager";
        // A fresh prefix's manager starts Wine's own services one by one,
        // slowly; a start asked meanwhile waits its turn and may time out.
        ASSERT_TRUE(waitUntil([this] { return !anyServiceStarting(manager_); }, 120s));
        std::filesystem::create_directory(directory_ / "program");
        const std::filesystem::path service = directory_ / "service";
        std::filesystem::create_directory(service);
        ASSERT_EQ(runQuorbeld({L"--install-service", L"--dry-run", L"--config", (service / "config.ini").wstring(),
                               L"--hosts", (service / "db.kdb").wstring(), L"--state-dir", stateDirectory().wstring()}),
                  0);
        installed_ = true;
        ASSERT_TRUE(waitUntil(
            [&] {
                read_ = readServiceState(stateDirectory());
                return read_.kind == ServiceStateRead::Kind::Running;
            },
            kStartTimeout))
            << read_.reason.english();
    }
    void TearDown() override {
        running_.reset();
        // Never left registered, whatever failed.
        if (installed_) runQuorbeld({L"--uninstall-service"});
        if (manager_ != nullptr) CloseServiceHandle(manager_);
    }

    std::filesystem::path stateDirectory() const { return directory_ / "state"; }

    // The desktop program, from a folder of its own, pointed at the service's state.
    HWND startProgram() {
        const std::filesystem::path program = directory_ / "program" / "quorbel.exe";
        std::filesystem::copy_file(testing::buildPath(QUORBEL_PROGRAM), program);
        running_ = std::make_unique<RunningWindowProgram>(
            program, std::vector<std::wstring>{L"--state-dir", stateDirectory().wstring()});
        if (!running_->started()) return nullptr;
        return running_->findWindow(kMainWindowClass, wide(presenter::texts::mainWindowTitle()), kStartTimeout);
    }

    testing::TemporaryDirectory directory_;
    SC_HANDLE manager_ = nullptr;
    bool installed_ = false;
    ServiceStateRead read_;
    std::unique_ptr<RunningWindowProgram> running_;
};

TEST_F(ServiceViewTest, ShowsTheServiceEditsItsHostListAndHasItReadTheListAgain) {
    HWND window = startProgram();
    ASSERT_NE(window, nullptr) << (running_ ? running_->failure() : "") << "the main window did not appear";
    HWND statusBar = GetDlgItem(window, kStatusBarId);
    HWND list = GetDlgItem(window, kListViewId);
    ASSERT_TRUE(statusBar && list);
    const std::wstring shown = wide(presenter::texts::serviceShownDryRun(read_.state.pid));
    EXPECT_TRUE(waitUntil([&] { return windowText(statusBar).starts_with(shown); }, kStepTimeout))
        << fromWide(windowText(statusBar));
    EXPECT_FALSE(std::filesystem::exists(directory_ / "program" / kDataDirectoryLockFileName))
        << "the program took the lock of files of its own beside the service";

    // Added in the window: written to the service's list, then in the
    // service's state once it has read the list again.
    ASSERT_TRUE(
        PostMessageW(window, WM_COMMAND, kToolbarCommandBase + static_cast<int>(presenter::ToolbarAction::Add), 0));
    HWND addHost = running_->findWindow(kSecondaryWindowClass, wide(presenter::texts::addHostTitle()), kStepTimeout);
    ASSERT_NE(addHost, nullptr) << "the add-host window did not appear";
    const std::wstring name = L"本机";
    SendMessageW(GetDlgItem(addHost, kHostNameEditId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    SendMessageW(GetDlgItem(addHost, kHostAddressEditId), IPM_SETADDRESS, 0, MAKEIPADDRESS(127, 0, 0, 1));
    ASSERT_TRUE(PostMessageW(GetDlgItem(addHost, kConfirmButtonId), BM_CLICK, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return listRowCount(list) == 1; }, kStepTimeout))
        << "the service did not show the added host; status: " << fromWide(windowText(statusBar));
    EXPECT_EQ(listViewCellText(list, 0, NameColumn), name);
    EXPECT_EQ(listViewCellText(list, 0, AddressColumn), L"127.0.0.1");
    EXPECT_EQ(FindWindowW(kMessageBoxClass, wide(presenter::texts::mainWindowTitle()).c_str()), nullptr)
        << "a warning came up: the service was not told";
    EXPECT_TRUE(IsWindowEnabled(list));
    EXPECT_LT(darkestInCell(list, 0, AddressColumn), kLiveTextDarkest) << "a live row is not drawn in black";
    waitUntil([&] { return !listViewCellText(list, 0, ResponseColumn).empty(); }, 10s);
    Sleep(500);
    const std::filesystem::path picture = testing::buildPath(QUORBEL_SCREENSHOT_DIR) / "win32_service_view.bmp";
    EXPECT_TRUE(testing::saveWindowPicture(window, picture)) << picture.string();
    std::cout << "Picture: " << picture.string() << std::endl;

    // The service gone: its rows stay, greyed, and the status says so.
    ASSERT_EQ(runQuorbeld({L"--uninstall-service"}), 0);
    installed_ = false;
    const std::wstring gone = wide(presenter::texts::serviceNotRunning(""));
    EXPECT_TRUE(waitUntil([&] { return windowText(statusBar).starts_with(gone); }, kStepTimeout))
        << fromWide(windowText(statusBar));
    EXPECT_EQ(listRowCount(list), 1);
    EXPECT_FALSE(IsWindowEnabled(list)) << "the rows of a gone service can still be selected";
    EXPECT_TRUE(waitUntil([&] { return darkestInCell(list, 0, AddressColumn) > kLiveTextDarkest; }, kStepTimeout))
        << "the rows of a gone service are drawn as live: darkest " << darkestInCell(list, 0, AddressColumn);
    const std::filesystem::path greyed = testing::buildPath(QUORBEL_SCREENSHOT_DIR) / "win32_service_gone.bmp";
    EXPECT_TRUE(testing::saveWindowPicture(window, greyed)) << greyed.string();
    std::cout << "Picture: " << greyed.string() << std::endl;

    // Closing the window stops nothing, so it asks nothing.
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    const std::optional<DWORD> exitCode = running_->waitForExit(kStepTimeout);
    ASSERT_TRUE(exitCode.has_value()) << "the program asked before closing, or did not end";
    EXPECT_EQ(*exitCode, 0u);
}

}  // namespace
}  // namespace quorbel::win32
