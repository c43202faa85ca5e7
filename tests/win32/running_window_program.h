#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorbel::testing {

// The program's windows, by class, and how long its steps may take under Wine.
inline constexpr std::chrono::seconds kStartTimeout{60};
inline constexpr std::chrono::seconds kStepTimeout{20};
inline const wchar_t* const kMainWindowClass = L"QuorbelMainWindow";
inline const wchar_t* const kSecondaryWindowClass = L"QuorbelSecondaryWindow";
inline const wchar_t* const kMessageBoxClass = L"#32770";

// How the arguments go on the command line: each in quotes, or as given
// (an installer reads "/D=" and its options only unquoted).
enum class ArgumentQuoting { Quoted, AsGiven };

// The desktop program started from a directory of the test's own, with
// `arguments`, ended at the latest when this object goes.
class RunningWindowProgram {
public:
    explicit RunningWindowProgram(const std::filesystem::path& program,
                                  const std::vector<std::wstring>& arguments = {},
                                  ArgumentQuoting quoting = ArgumentQuoting::Quoted);
    ~RunningWindowProgram();
    RunningWindowProgram(const RunningWindowProgram&) = delete;
    RunningWindowProgram& operator=(const RunningWindowProgram&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD processId() const { return processId_; }
    const std::string& failure() const { return failure_; }
    // Its exit code once it ended within `timeout`.
    std::optional<DWORD> waitForExit(std::chrono::milliseconds timeout) const;
    // Its top-level window of this class and title, once shown.
    HWND findWindow(const wchar_t* className, const std::wstring& title, std::chrono::milliseconds timeout) const;

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    std::string failure_;
};

// Polls `condition` until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A window's text, up to 4095 characters (WM_GETTEXT, which the system
// carries across processes).
std::wstring windowText(HWND window);

// The text of one cell of a list view in another process, through a buffer
// in that process.
std::wstring listViewCellText(HWND list, int row, int column);

// The text a tooltip control in another process holds for the tool that is
// window `tool` of `owner`.
std::wstring toolTipText(HWND tooltip, HWND owner, HWND tool);

// The rectangle of one cell of a list view in another process, in the
// list's client coordinates.
std::optional<RECT> listViewCellRect(HWND list, int row, int column);

// The control with the keyboard focus in the thread that owns `window`.
HWND focusedControl(HWND window);

// The screen under `window`, each pixel's colour from its top-left corner.
struct WindowPicture {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;  // row by row, top first
    COLORREF at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
std::optional<WindowPicture> windowPicture(HWND window);

// The screen under `window` as a 24-bit .bmp; false when it could not be written.
bool saveWindowPicture(HWND window, const std::filesystem::path& path);

// A path the test got from the build (a Unix one under Wine) as this system names it.
std::filesystem::path buildPath(const std::string& path);

}  // namespace quorbel::testing
