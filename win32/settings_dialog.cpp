/*
 * Builds and runs the settings window, in which the user picks the trigger rule, the fail limit,
 * the shutdown method, an optional task command line, the consecutive count and the start grace.
 * createControls lays out the controls and ends with load, which copies the form's stored choices
 * into them. command routes focus loss in the limit box to normaliseFailLimit, and clicks to save
 * or browse. save reads every control through choices and hands the result to the form. The form
 * reports problems back through warn and inform, and the window closes only when the form accepts
 * the save.
 */
#include "win32/settings_dialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "common/wide_text.h"
#include "presenter/fail_limit.h"
#include "presenter/texts.h"
#include "win32/control_ids.h"

namespace quorbel::win32 {
namespace {

namespace texts = presenter::texts;

// Controls inside a group box are placed relative to it.
constexpr POINT kTriggerGroup{20, 16};
// Both origins match the top-left corners of the two group boxes that createControls draws, so
// moving a box means changing its origin here as well.
constexpr POINT kOptionsGroup{20, 96};

// Offsets x and y from the group's corner; the last two fields carry the width and height exactly
// as given, not right and bottom coordinates.
RECT inGroup(POINT group, int x, int y, int width, int height) { return {group.x + x, group.y + y, width, height}; }

// One shutdown-method radio button: its control id, the caption getter, its horizontal offset
// inside the options group, and the method it stands for.
struct MethodOption {
    int id;
    std::string_view (*text)();
    int x;
    ShutdownMethod method;
};
// The array order sets both the layout and the tab order; the first entry opens the radio group.
constexpr std::array<MethodOption, 4> kMethodOptions{{
    {kModeNormal1OptionId, texts::modeNormal1Option, 81, ShutdownMethod::DelayedPowerOff},
    {kModeNormal2OptionId, texts::modeNormal2Option, 140, ShutdownMethod::OrderlyPowerOff},
    {kModeForce1OptionId, texts::modeForce1Option, 199, ShutdownMethod::ForcedPowerOff},
    {kModeForce2OptionId, texts::modeForce2Option, 258, ShutdownMethod::ImmediatePowerOff},
}};

// The buffer gets one extra slot for the terminator, then shrinks to the count GetWindowTextW
// reports, so no trailing nulls reach fromWide.
std::string windowText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return fromWide(text);
}

void setWindowText(HWND control, std::string_view text) { SetWindowTextW(control, toWide(text).c_str()); }

// Only digits and "-" are typed into the limit box; control keys, paste among them, pass.
LRESULT CALLBACK failLimitKeys(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    // A rejected character returns 0 without reaching the edit control, so nothing is inserted. A
    // "-" is allowed anywhere, and normaliseFailLimit tidies the text when focus leaves.
    if (message == WM_CHAR && wParam >= 0x20 && !(wParam >= L'0' && wParam <= L'9') && wParam != L'-') return 0;
    return DefSubclassProc(edit, message, wParam, lParam);
}

}  // namespace

// The wide title is converted once, on the first call, and kept for every later call.
std::wstring_view SettingsDialog::title() const {
    static const std::wstring text = toWide(texts::settingsTitle());
    return text;
}

void SettingsDialog::createControls() {
    // Each WS_GROUP starts a new group, so the arrow keys and the automatic radio exclusion stay
    // within the controls up to the next WS_GROUP. For example, the limit label ends the
    // any-host/all-hosts pair.
    addControl(L"BUTTON", texts::triggerGroupTitle(), BS_GROUPBOX, {20, 16, 336, 64}, -1);
    addControl(L"BUTTON", texts::anyHostOption(), BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP,
               inGroup(kTriggerGroup, 16, 24, 74, 24), kAnyHostOptionId);
    addControl(L"BUTTON", texts::allHostsOption(), BS_AUTORADIOBUTTON, inGroup(kTriggerGroup, 90, 24, 74, 24),
               kAllHostsOptionId);
    addControl(L"STATIC", texts::failLimitLabel(), SS_LEFT | SS_CENTERIMAGE | WS_GROUP,
               inGroup(kTriggerGroup, 190, 22, 64, 24), -1);
    failLimitEdit_ = addControl(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_RIGHT | ES_AUTOHSCROLL,
                                inGroup(kTriggerGroup, 260, 24, 43, 20), kFailLimitEditId);
    // The key filter is attached only if the edit was created; it lets the limit box accept "-",
    // which ES_NUMBER would block.
    if (failLimitEdit_) SetWindowSubclass(failLimitEdit_, failLimitKeys, 1, 0);

    addControl(L"BUTTON", texts::optionsGroupTitle(), BS_GROUPBOX, {20, 96, 336, 136}, -1);
    addControl(L"STATIC", texts::methodLabel(), SS_LEFT | SS_CENTERIMAGE, inGroup(kOptionsGroup, 17, 24, 56, 24), -1);
    bool first = true;
    for (const MethodOption& option : kMethodOptions) {
        addControl(L"BUTTON", option.text(), BS_AUTORADIOBUTTON | (first ? WS_GROUP | WS_TABSTOP : 0),
                   inGroup(kOptionsGroup, option.x, 26, 56, 24), option.id);
        first = false;
    }
    addControl(L"BUTTON", texts::runTaskCheck(), BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP,
               inGroup(kOptionsGroup, 16, 77, 97, 20), kRunTaskCheckId);
    taskPathEdit_ = addControl(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                               inGroup(kOptionsGroup, 113, 76, 174, 20), kTaskPathEditId);
    addControl(L"BUTTON", texts::browseButton(), BS_PUSHBUTTON | WS_TABSTOP, inGroup(kOptionsGroup, 287, 76, 32, 20),
               kBrowseButtonId);
    consecutiveCountCheck_ = addControl(L"BUTTON", texts::consecutiveCountCheck(), BS_AUTOCHECKBOX | WS_TABSTOP,
                                        inGroup(kOptionsGroup, 16, 104, 200, 20), -1);
    // Left of the save button, where the window has room: it keeps its size.
    addControl(L"STATIC", texts::startGraceLabel(), SS_LEFT, {20, 252, 100, 20}, -1);
    // ES_NUMBER alone is enough here because the grace takes no sign, unlike the fail limit.
    startGraceEdit_ =
        addControl(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_RIGHT | ES_NUMBER | ES_AUTOHSCROLL, {120, 250, 50, 20}, -1);
    addControl(L"BUTTON", texts::saveButton(), BS_PUSHBUTTON | WS_TABSTOP, {248, 248, 104, 24}, kSaveButtonId);
    // This runs last so that every handle that load writes to already exists.
    load();
}

void SettingsDialog::command(int id, int code) {
    // Focus loss is checked before the click filter because EN_KILLFOCUS is not a button
    // notification.
    if (id == kFailLimitEditId && code == EN_KILLFOCUS) normaliseFailLimit();
    if (code != BN_CLICKED) return;
    if (id == kSaveButtonId) save();
    if (id == kBrowseButtonId) browse();
}

void SettingsDialog::load() {
    const presenter::SettingsChoices shown = form_.load();
    // If the stored rule matches neither option, both buttons stay unchecked; the same holds for
    // the methods below.
    if (shown.rule == TriggerRule::AnyHost) CheckDlgButton(window(), kAnyHostOptionId, BST_CHECKED);
    if (shown.rule == TriggerRule::AllHosts) CheckDlgButton(window(), kAllHostsOptionId, BST_CHECKED);
    setWindowText(failLimitEdit_, shown.failLimit);
    for (const MethodOption& option : kMethodOptions)
        if (shown.method == option.method) CheckDlgButton(window(), option.id, BST_CHECKED);
    CheckDlgButton(window(), kRunTaskCheckId, shown.runTask ? BST_CHECKED : BST_UNCHECKED);
    setWindowText(taskPathEdit_, shown.taskCommandLine);
    SendMessageW(consecutiveCountCheck_, BM_SETCHECK, shown.consecutiveCount ? BST_CHECKED : BST_UNCHECKED, 0);
    setWindowText(startGraceEdit_, shown.startGrace);
}

// Fields whose buttons are all unchecked keep the defaults of SettingsChoices. Among the methods,
// the first checked option in array order wins.
presenter::SettingsChoices SettingsDialog::choices() const {
    presenter::SettingsChoices held;
    if (IsDlgButtonChecked(window(), kAnyHostOptionId) == BST_CHECKED) held.rule = TriggerRule::AnyHost;
    if (IsDlgButtonChecked(window(), kAllHostsOptionId) == BST_CHECKED) held.rule = TriggerRule::AllHosts;
    held.failLimit = windowText(failLimitEdit_);
    for (const MethodOption& option : kMethodOptions) {
        if (IsDlgButtonChecked(window(), option.id) == BST_CHECKED) {
            held.method = option.method;
            break;
        }
    }
    held.runTask = IsDlgButtonChecked(window(), kRunTaskCheckId) == BST_CHECKED;
    held.taskCommandLine = windowText(taskPathEdit_);
    held.consecutiveCount = SendMessageW(consecutiveCountCheck_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    held.startGrace = windowText(startGraceEdit_);
    return held;
}

void SettingsDialog::save() {
    // The dialog passes itself as the form's view so that validation messages appear over it. A
    // refused save leaves the window open, with the user's input kept.
    if (form_.save(choices(), *this)) close();
}

void SettingsDialog::warn(std::string_view caption, const std::string& text) {
    messageBox(window(), text, caption, MB_OK | MB_ICONWARNING);
}

void SettingsDialog::inform(std::string_view caption, std::string_view text) {
    messageBox(window(), text, caption, MB_OK | MB_ICONINFORMATION);
}

void SettingsDialog::browse() {
    // The previous pick seeds the file box, padded with nulls so the dialog has a large writable
    // buffer.
    std::wstring name = chosenTaskFile_;
    name.resize(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = window();
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER;
    if (GetOpenFileNameW(&dialog)) {
        // c_str stops at the first null, which drops the padding.
        chosenTaskFile_ = name.c_str();
        std::error_code ignored;
        // Moves the process's working directory to the chosen file's folder; any failure is
        // discarded through the error code.
        std::filesystem::current_path(std::filesystem::path(chosenTaskFile_).parent_path(), ignored);
    }
    // A cancel keeps the earlier name, which then goes back into the box.
    if (!chosenTaskFile_.empty()) SetWindowTextW(taskPathEdit_, chosenTaskFile_.c_str());
}

void SettingsDialog::normaliseFailLimit() {
    // The text is written back only when normalising changes it, which avoids a redundant update
    // of the edit.
    const std::string text = windowText(failLimitEdit_);
    const std::string normalised = presenter::normalisedFailLimit(text);
    if (normalised != text) setWindowText(failLimitEdit_, normalised);
}

}  // namespace quorbel::win32
