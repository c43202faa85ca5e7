// The installer's pages as an operator sees them, in Chinese, kept as
// pictures in the build directory. Nothing is installed: the test stops at
// the folder page and ends the installer there.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "running_window_program.h"

namespace quorbel::win32 {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

struct Search {
    DWORD processId;
    HWND found;
};

// The installer's window: a dialog of its process whose title names it.
HWND installerWindow(DWORD processId) {
    Search search{processId, nullptr};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* wanted = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t title[128] = {};
            GetWindowTextW(window, title, 128);
            if (owner != wanted->processId || !IsWindowVisible(window) ||
                std::wstring(title).find(L"Quorbel") == std::wstring::npos)
                return TRUE;
            wanted->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring textOf(HWND window) {
    wchar_t text[256] = {};
    SendMessageW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
    return text;
}

void keepPicture(HWND window, const char* name) {
    const std::filesystem::path picture = testing::buildPath(QUORBEL_SCREENSHOT_DIR) / name;
    ASSERT_TRUE(testing::saveWindowPicture(window, picture)) << picture.string();
    std::cout << "Picture: " << picture.string() << std::endl;
}

TEST(InstallerPagesTest, AreInChinese) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY is not set): the pages cannot be shown";
    testing::RunningWindowProgram installer(testing::buildPath(QUORBEL_INSTALLER));
    ASSERT_TRUE(installer.started()) << installer.failure();
    HWND window = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (window = installerWindow(installer.processId())) != nullptr; }, 60s))
        << "the installer showed no window";
    EXPECT_EQ(textOf(window).rfind(L"Quorbel 2.1 安装", 0), 0u) << textOf(window);
    HWND next = GetDlgItem(window, IDOK);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(textOf(next), L"下一步(&N) >");
    Sleep(500);
    keepPicture(window, "installer_components_page.bmp");

    ASSERT_TRUE(PostMessageW(next, BM_CLICK, 0, 0));
    Sleep(1500);
    keepPicture(window, "installer_folder_page.bmp");
    // The installer ends with this object, before anything is installed.
}

}  // namespace
}  // namespace quorbel::win32
