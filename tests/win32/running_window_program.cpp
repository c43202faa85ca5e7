/*
 * Starts a desktop program as a child process and lets a test drive it: the process handle, held
 * from construction until the destructor, serves waiting for the program's exit and finding its
 * visible top-level windows, which waitUntil polls for. The free functions read controls that
 * belong to another process. For list views and tooltips they allocate a buffer inside the target
 * process, write the request structure there, send the control message with that remote address,
 * read the answer back and free the buffer. The screen captures share one 24-bit DIB grab, which
 * becomes either top-first COLORREF pixels or a .bmp file.
 */
#include "running_window_program.h"

#include <commctrl.h>

#include <fstream>
#include <thread>
#include <vector>

#include "common/wide_text.h"
#include "common/windows_error.h"

namespace quorbel::testing {

RunningWindowProgram::RunningWindowProgram(const std::filesystem::path& program,
                                           const std::vector<std::wstring>& arguments, ArgumentQuoting quoting) {
    // The program path is quoted so that spaces in it do not split it. With Quoted, program C:\a
    // b\q.exe and argument --x give "C:\a b\q.exe" "--x".
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    for (const std::wstring& argument : arguments)
        commandLine += quoting == ArgumentQuoting::Quoted ? L" \"" + argument + L"\"" : L" " + argument;
    // The child runs in the program's own folder.
    const std::wstring directory = program.parent_path().wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION information{};
    // CreateProcessW may write into the command-line buffer, so the mutable data() of a local
    // string is passed, not a constant.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(), &startup,
                        &information)) {
        // process_ stays null here, so started() is false and the destructor does nothing;
        // failure() holds the reason.
        failure_ = "CreateProcessW: " + lastWindowsErrorText();
        return;
    }
    // The thread handle is not needed, so it is closed at once and only the process handle is
    // owned.
    CloseHandle(information.hThread);
    process_ = information.hProcess;
    processId_ = information.dwProcessId;
}

RunningWindowProgram::~RunningWindowProgram() {
    if (!process_) return;
    // A zero-timeout wait tells whether the program still runs. Only then is it ended with exit
    // code 1, and the destructor waits up to 10 seconds for it to go before the handle is closed.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
}

std::optional<DWORD> RunningWindowProgram::waitForExit(std::chrono::milliseconds timeout) const {
    // Any wait result other than signalled, whether a timeout or an error, gives nullopt.
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return std::nullopt;
    return code;
}

HWND RunningWindowProgram::findWindow(const wchar_t* className, const std::wstring& title,
                                      std::chrono::milliseconds timeout) const {
    HWND found = nullptr;
    waitUntil(
        [&] {
            // FindWindowW can match a window of any process, so the match counts only when this
            // child owns it and it is visible. found keeps the last lookup even when the wait
            // times out.
            found = FindWindowW(className, title.c_str());
            DWORD owner = 0;
            if (found) GetWindowThreadProcessId(found, &owner);
            return found && owner == processId_ && IsWindowVisible(found);
        },
        timeout);
    return found;
}

// The condition is checked before any sleep, so one that already holds returns true at once. After
// that it is checked every 100 ms, and false comes once a failed check falls past the deadline.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::wstring windowText(HWND window) {
    std::vector<wchar_t> text(4096, L'\0');
    // wParam is the buffer size in characters, terminator included. The zero-filled vector ends
    // the returned string at the first null.
    SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

std::wstring listViewCellText(HWND list, int row, int column) {
    DWORD processId = 0;
    GetWindowThreadProcessId(list, &processId);
    // The list-view message's pointer is not carried across processes, so the LVITEMW and its text
    // area must live in the list's own process.
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (!process) return L"<OpenProcess: " + toWide(lastWindowsErrorText()) + L">";
    constexpr std::size_t kCharacters = 256;
    auto* remote = static_cast<char*>(
        VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kCharacters * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    // Failures come back as text in angle brackets rather than as an error.
    std::wstring text = L"<VirtualAllocEx failed>";
    if (remote) {
        LVITEMW item{};
        item.iSubItem = column;
        item.cchTextMax = kCharacters;
        item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
        std::vector<wchar_t> buffer(kCharacters, L'\0');
        if (WriteProcessMemory(process, remote, &item, sizeof(item), nullptr)) {
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote));
            // The whole text area is read back whatever the send returned; freshly committed pages
            // start zeroed.
            if (ReadProcessMemory(process, remote + sizeof(LVITEMW), buffer.data(), kCharacters * sizeof(wchar_t),
                                  nullptr))
                text = buffer.data();
        }
        // Once allocated, the buffer is freed on every path.
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return text;
}

std::wstring toolTipText(HWND tooltip, HWND owner, HWND tool) {
    DWORD processId = 0;
    GetWindowThreadProcessId(tooltip, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (!process) return L"<OpenProcess: " + toWide(lastWindowsErrorText()) + L">";
    constexpr std::size_t kCharacters = 1024;
    auto* remote = static_cast<char*>(VirtualAllocEx(
        process, nullptr, sizeof(TTTOOLINFOW) + kCharacters * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    std::wstring text = L"<VirtualAllocEx failed>";
    if (remote) {
        TTTOOLINFOW info{};
        info.cbSize = sizeof(info);
        info.hwnd = owner;
        // The tooltip looks the tool up by owner window and this id, here the tool window's
        // handle.
        info.uId = reinterpret_cast<UINT_PTR>(tool);
        info.lpszText = reinterpret_cast<wchar_t*>(remote + sizeof(TTTOOLINFOW));
        std::vector<wchar_t> buffer(kCharacters, L'\0');
        // The text area is zeroed in the target too, so a tooltip that writes nothing reads back
        // empty.
        if (WriteProcessMemory(process, remote, &info, sizeof(info), nullptr) &&
            WriteProcessMemory(process, remote + sizeof(TTTOOLINFOW), buffer.data(), kCharacters * sizeof(wchar_t),
                               nullptr)) {
            // wParam gives the text area's size in characters, 1024.
            SendMessageW(tooltip, TTM_GETTEXTW, kCharacters, reinterpret_cast<LPARAM>(remote));
            if (ReadProcessMemory(process, remote + sizeof(TTTOOLINFOW), buffer.data(), kCharacters * sizeof(wchar_t),
                                  nullptr))
                text = buffer.data();
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return text;
}

std::optional<RECT> listViewCellRect(HWND list, int row, int column) {
    DWORD processId = 0;
    GetWindowThreadProcessId(list, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (!process) return std::nullopt;
    std::optional<RECT> found;
    auto* remote = static_cast<RECT*>(VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT, PAGE_READWRITE));
    if (remote) {
        // LVM_GETSUBITEMRECT reads the subitem index from top and the LVIR_ flag from left. RECT's
        // order is left, top, right, bottom, so LVIR_LABEL goes first and column second.
        RECT asked{LVIR_LABEL, column, 0, 0};
        RECT answer{};
        // The chain stops at the first failure, and a zero return from the send leaves found
        // empty.
        if (WriteProcessMemory(process, remote, &asked, sizeof asked, nullptr) &&
            SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote)) &&
            ReadProcessMemory(process, remote, &answer, sizeof answer, nullptr))
            found = answer;
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return found;
}

HWND focusedControl(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // GetWindowThreadProcessId returns the owning thread's id. GetGUIThreadInfo needs cbSize set
    // beforehand.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

namespace {

// The screen under `area` as a bottom-up 24-bit DIB, rows padded to 4 bytes.
struct ScreenBits {
    BITMAPINFOHEADER header{};
    // A copy of the DIB section's pixels, so the section can be freed before return.
    std::vector<char> bits;
};

std::optional<ScreenBits> screenBits(const RECT& area) {
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    // An empty or inverted rectangle is rejected before any GDI object is made.
    if (width <= 0 || height <= 0) return std::nullopt;
    HDC screen = GetDC(nullptr);
    if (!screen) return std::nullopt;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A positive height makes the DIB bottom-up.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::optional<ScreenBits> taken;
    if (memory && bitmap) {
        // The bitmap is selected into the memory DC so BitBlt draws into it. The previous object
        // is put back before the bitmap is deleted.
        HGDIOBJ previous = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY)) {
            // GdiFlush ensures GDI has finished drawing before the pixels are read through the raw
            // pointer.
            GdiFlush();
            // Rows pad to a multiple of 4 bytes: a width of 10 gives 30 bytes, and (30+3)&~3 gives
            // 32.
            const std::size_t rowBytes = static_cast<std::size_t>((width * 3 + 3) & ~3);
            const char* start = static_cast<const char*>(bits);
            taken = ScreenBits{info.bmiHeader, std::vector<char>(start, start + rowBytes * height)};
        }
        SelectObject(memory, previous);
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return taken;
}

}  // namespace

std::optional<WindowPicture> windowPicture(HWND window) {
    RECT area{};
    // The rectangle is in screen coordinates, so the capture holds whatever is shown there,
    // including any window on top.
    if (!GetWindowRect(window, &area)) return std::nullopt;
    const std::optional<ScreenBits> taken = screenBits(area);
    if (!taken) return std::nullopt;
    WindowPicture picture;
    picture.width = taken->header.biWidth;
    picture.height = taken->header.biHeight;
    const std::size_t rowBytes = static_cast<std::size_t>((picture.width * 3 + 3) & ~3);
    for (int y = 0; y < picture.height; ++y) {
        const auto* row =
            reinterpret_cast<const unsigned char*>(taken->bits.data() + rowBytes * (picture.height - 1 - y));
        for (int x = 0; x < picture.width; ++x)
            picture.pixels.push_back(RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]));
    }
    return picture;
}

bool saveWindowPicture(HWND window, const std::filesystem::path& path) {
    RECT area{};
    if (!GetWindowRect(window, &area)) return false;
    const std::optional<ScreenBits> taken = screenBits(area);
    if (!taken) return false;
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    // The pixels follow the two headers directly; a 24-bit image has no colour table.
    header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    header.bfSize = header.bfOffBits + static_cast<DWORD>(taken->bits.size());
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(&header), sizeof(header));
    file.write(reinterpret_cast<const char*>(&taken->header), sizeof(taken->header));
    file.write(taken->bits.data(), static_cast<std::streamsize>(taken->bits.size()));
    // The stream state after all the writes reports a failed open or a failed write.
    return static_cast<bool>(file);
}

// A leading slash marks a Unix path, so "/tmp/q" becomes "Z:/tmp/q". Any other path, including an
// empty one, is only widened.
std::filesystem::path buildPath(const std::string& path) {
    // Wine's drive Z: is the Unix root.
    if (!path.empty() && path.front() == '/') return std::filesystem::path(L"Z:" + toWide(path));
    return std::filesystem::path(toWide(path));
}

}  // namespace quorbel::testing
