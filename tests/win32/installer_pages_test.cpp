// The installer's pages as an operator sees them, in Chinese, kept as
// pictures in the build directory. InstallerPagesTest installs nothing: it
// stops at the folder page and ends the installer there.
// InstallerServiceFailureTest installs, in a Wine prefix of its own, with a
// service that cannot be installed, and reads what the operator is told.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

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
    wchar_t text[2048] = {};
    SendMessageW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text));
    return text;
}

// A window of the process owned by `owner`, such as its message box.
HWND ownedWindow(DWORD processId, HWND owner) {
    struct Wanted {
        DWORD processId;
        HWND owner;
        HWND found;
    } wanted{processId, owner, nullptr};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* sought = reinterpret_cast<Wanted*>(parameter);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process != sought->processId || GetWindow(window, GW_OWNER) != sought->owner ||
                !IsWindowVisible(window))
                return TRUE;
            sought->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&wanted));
    return wanted.found;
}

// The texts of every window inside `parent`, at any depth.
std::vector<std::wstring> textsWithin(HWND parent) {
    std::vector<std::wstring> found;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM parameter) -> BOOL {
            if (IsWindowVisible(child)) reinterpret_cast<std::vector<std::wstring>*>(parameter)->push_back(textOf(child));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

bool anyHolds(const std::vector<std::wstring>& texts, const std::wstring& part) {
    for (const std::wstring& text : texts)
        if (text.find(part) != std::wstring::npos) return true;
    return false;
}

HWND childOfClass(HWND parent, const wchar_t* className) {
    struct Wanted {
        const wchar_t* className;
        HWND found;
    } wanted{className, nullptr};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM parameter) -> BOOL {
            auto* sought = reinterpret_cast<Wanted*>(parameter);
            wchar_t name[64] = {};
            GetClassNameW(child, name, 64);
            if (std::wstring(name) != sought->className) return TRUE;
            sought->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&wanted));
    return wanted.found;
}

// A component as the page lists it: its text and the picture of its tick box.
struct Component {
    std::wstring text;
    UINT tickPicture = 0;
};

// The components of the page's tree, read through a buffer in the
// installer's process.
std::vector<Component> components(HWND tree) {
    std::vector<Component> found;
    DWORD processId = 0;
    GetWindowThreadProcessId(tree, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (!process) return found;
    constexpr int kCharacters = 256;
    auto* remote = static_cast<char*>(
        VirtualAllocEx(process, nullptr, sizeof(TVITEMW) + kCharacters * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    if (remote) {
        for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
             item = reinterpret_cast<HTREEITEM>(
                 SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
            TVITEMW asked{};
            asked.mask = TVIF_TEXT | TVIF_STATE;
            asked.hItem = item;
            asked.stateMask = TVIS_STATEIMAGEMASK;
            asked.cchTextMax = kCharacters;
            asked.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(TVITEMW));
            std::vector<wchar_t> text(kCharacters, L'\0');
            TVITEMW answer{};
            if (!WriteProcessMemory(process, remote, &asked, sizeof asked, nullptr) ||
                !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote)) ||
                !ReadProcessMemory(process, remote, &answer, sizeof answer, nullptr) ||
                !ReadProcessMemory(process, remote + sizeof(TVITEMW), text.data(), kCharacters * sizeof(wchar_t),
                                   nullptr))
                break;
            found.push_back({text.data(), (answer.state & TVIS_STATEIMAGEMASK) >> 12});
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return found;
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
    // The program, the start with the session (ticked) and the service for
    // machines nobody logs on to (not ticked).
    HWND tree = childOfClass(window, L"SysTreeView32");
    ASSERT_NE(tree, nullptr) << "no list of components";
    const std::vector<Component> listed = components(tree);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].text, L"Quorbel");
    EXPECT_EQ(listed[1].text, L"随系统登录启动");
    EXPECT_EQ(listed[2].text, L"作为服务运行（用于无人登录的机器）");
    EXPECT_NE(listed[2].tickPicture, listed[1].tickPicture) << "the service is ticked like the start with the session";

    ASSERT_TRUE(PostMessageW(next, BM_CLICK, 0, 0));
    Sleep(1500);
    keepPicture(window, "installer_folder_page.bmp");
    // The installer ends with this object, before anything is installed.
}

// quorbeld.exe refuses the service's options with their text, in Chinese
// here: the message box and the finish page say so whole, not in the bytes
// of another code page, and the finish page says what failed instead of a
// success.
TEST(InstallerServiceFailureTest, TheFinishPageSaysTheServiceFailedAndWhy) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY is not set): the pages cannot be shown";
    const std::wstring refused = L"unknown option \"--未知选项\"";
    testing::RunningWindowProgram installer(testing::buildPath(QUORBEL_INSTALLER),
                                            {L"/SERVICE=--dry-run --未知选项"}, testing::ArgumentQuoting::AsGiven);
    ASSERT_TRUE(installer.started()) << installer.failure();
    HWND window = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (window = installerWindow(installer.processId())) != nullptr; }, 60s))
        << "the installer showed no window";
    HWND next = GetDlgItem(window, IDOK);
    ASSERT_NE(next, nullptr);
    // The components, with the service ticked; the folder; then it installs.
    for (int page = 0; page < 2; ++page) {
        Sleep(1000);
        ASSERT_TRUE(PostMessageW(next, BM_CLICK, 0, 0));
    }
    HWND message = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (message = ownedWindow(installer.processId(), window)) != nullptr; }, 120s))
        << "no message that the service failed";
    Sleep(500);
    keepPicture(message, "installer_service_message.bmp");
    EXPECT_TRUE(anyHolds(textsWithin(message), refused)) << "the message does not give quorbeld's reason whole";
    ASSERT_TRUE(PostMessageW(message, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0));

    std::vector<std::wstring> shown;
    EXPECT_TRUE(waitUntil(
        [&] {
            shown = textsWithin(window);
            return anyHolds(shown, L"Quorbel 服务未能安装或启动");
        },
        60s))
        << "the finish page does not say the service failed";
    Sleep(1000);
    keepPicture(window, "installer_finish_page_service_failed.bmp");
    EXPECT_TRUE(anyHolds(shown, refused)) << "the finish page does not say why";
    EXPECT_FALSE(anyHolds(shown, L"已经成功安装")) << "the finish page says all went well";
    // The installer ends with this object; everything is installed by now.
}

}  // namespace
}  // namespace quorbel::win32
