/*
 * Builds the main window over a shared monitor connection and routes Windows messages between it,
 * the presenter and the child controls. create() registers the class and makes the window. It then
 * stores this object in GWLP_USERDATA and swaps in procedure(), builds the toolbar, list, status
 * bar and tip, and only then wires up the connection and the presenter. Other threads never touch
 * the window: they post kRowsMessage or kNewsMessage, and handle() then drains the queued rows, or
 * has the connection read its news, on the window's thread. Modal dialogs share one open slot
 * through openModal(), history windows are kept one per host, and WM_DESTROY unhooks the
 * connection before posting the quit message.
 */
#include "win32/main_window.h"

#include <commctrl.h>

#include "common/wide_text.h"
#include "common/windows_error.h"
#include "presenter/texts.h"
#include "win32/add_host_dialog.h"
#include "win32/control_ids.h"
#include "win32/help_dialog.h"
#include "win32/pictures.h"
#include "win32/settings_dialog.h"
#include "win32/window_class.h"

namespace quorbel::win32 {
namespace {

using presenter::ToolbarAction;

constexpr const wchar_t* kClassName = L"QuorbelMainWindow";
// Outer frame size in pixels; it also sets the status tip's maximum width.
constexpr SIZE kOuterSize{526, 318};
// The place handed to the list control, starting 56 pixels down below the toolbar, with a height
// of 216.
constexpr RECT kListArea{0, 56, 516, 56 + 216};

// The function-local static registers the class once, on the first call; later calls return that
// first result, so a failed registration is never retried.
bool registerClass() {
    static const bool registered = registerWindowClass(kClassName, ClassIcon::ProgramShield);
    return registered;
}

}  // namespace

// Only stores the connection and the shutdown calls; no window exists until create() succeeds.
MainWindow::MainWindow(std::shared_ptr<MonitorConnection> connection, ShutdownCalls calls)
    : connection_(std::move(connection)), calls_(calls) {}

// window_ is still set only if WM_DESTROY never ran; the list font is freed here because
// WM_SETFONT does not hand its ownership to the list.
MainWindow::~MainWindow() {
    if (window_) DestroyWindow(window_);
    if (listFont_) DeleteObject(listFont_);
}

bool MainWindow::create(std::string& reason) {
    if (!registerClass()) {
        reason = lastWindowsErrorText();
        return false;
    }
    const POINT corner = centredOnScreen(kOuterSize);
    window_ = CreateWindowExW(
        0, kClassName, L"", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, corner.x,
        corner.y, kOuterSize.cx, kOuterSize.cy, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window_) {
        reason = lastWindowsErrorText();
        return false;
    }
    // The object pointer must be stored before the procedure is swapped in, since procedure()
    // reads it for every message; anything that arrived earlier went to the class's registered
    // procedure, not to handle().
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindow::procedure));
    // The icon object exists from here, but it enters the notification area only at the first
    // activation or when hiding to the tray.
    tray_ = std::make_unique<TrayIcon>(window_);
    createControls();

    // Failing only when the window's queue is full; the next news tries again.
    rowChanges_ = std::make_shared<presenter::MonitorNews>(
        [window = window_] { return PostMessageW(window, kRowsMessage, 0, 0) != 0; });
    // The list starts from the rows the connection returns now, and each later change is queued in
    // rowChanges_ for readRows(); the observer holds the shared queue, not this object.
    list_.show(connection_->observeRows([changes = rowChanges_](const TableChange& change) { changes->add(change); }));
    // The presenter sees this object only through MainWindowView, and it is made after the
    // controls because the view methods write to the status bar, list and tray.
    presenter_ = std::make_unique<presenter::MainWindowPresenter>(
        static_cast<presenter::MainWindowView&>(*this), *connection_,
        presenter::MainWindowSetup{calls_, connection_->closingEffect(), connection_->hostListNotice()});
    presenter_->start();
    // The connection wakes this window by posting kNewsMessage, which handle() answers with
    // readNews() on the window's thread.
    connection_->setView(static_cast<MonitorView*>(this),
                         [window = window_] { return PostMessageW(window, kNewsMessage, 0, 0) != 0; });
    // With an interval, a timer also polls readNews() on that period; without one, news arrives
    // only through the posted message.
    if (const std::optional<std::chrono::milliseconds> interval = connection_->newsInterval())
        SetTimer(window_, kNewsTimerId, static_cast<UINT>(interval->count()), nullptr);
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    return true;
}

void MainWindow::createControls() {
    createToolbar();
    list_.create(window_, kListArea);
    // The font is set with FALSE, so there is no redraw, because the window is not shown yet.
    listFont_ = pixelFont(14);
    SendMessageW(list_.window(), WM_SETFONT, reinterpret_cast<WPARAM>(listFont_), FALSE);
    // Created at zero size, since a status bar places itself along the parent's bottom edge and
    // follows it on WM_SIZE.
    statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusBarId)), GetModuleHandleW(nullptr),
                                 nullptr);
    createStatusTip();
}

void MainWindow::createStatusTip() {
    // The tip is attached to the status bar, so without one there is nothing to attach it to.
    if (!statusBar_) return;
    statusTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!statusTip_) return;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // TTF_IDISHWND makes uId the status bar's handle, and TTF_SUBCLASS lets the tip watch that
    // control's mouse itself, so no messages need relaying.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(statusBar_);
    // Starts empty; showStatus() replaces the text at each status change.
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(statusTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Wide enough for a line of the window, wrapped below that.
    SendMessageW(statusTip_, TTM_SETMAXTIPWIDTH, 0, kOuterSize.cx);
    // Long enough to read a reason of several lines.
    SendMessageW(statusTip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
    // Removed again in WM_DESTROY.
    SetPropW(window_, kStatusTipProperty, statusTip_);
}

void MainWindow::createToolbar() {
    toolbar_ =
        CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_TOP, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kToolbarId)), GetModuleHandleW(nullptr), nullptr);
    if (!toolbar_) return;
    // The structure size must be given before any buttons are added.
    SendMessageW(toolbar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(toolbar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(toolbarPictures()));
    std::vector<TBBUTTON> buttons;
    // Only real buttons take a picture. With a separator in third place, the buttons after it
    // still take pictures 2, 3 and so on, matching toolbarPictures() left to right.
    int picture = 0;
    for (const presenter::ToolbarButton& button : presenter::toolbarButtons()) {
        TBBUTTON place{};
        // The command id is the base plus the action's value, which command() subtracts again; a
        // separator gets one too but is never clicked.
        place.idCommand = kToolbarCommandBase + static_cast<int>(button.action);
        if (button.action == ToolbarAction::Separator) {
            place.fsStyle = BTNS_SEP;
        } else {
            place.iBitmap = picture++;
            place.fsState = TBSTATE_ENABLED;
            place.fsStyle = BTNS_BUTTON;
        }
        buttons.push_back(place);
    }
    SendMessageW(toolbar_, TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
    // Fits the toolbar to its buttons' pictures and the parent's width.
    SendMessageW(toolbar_, TB_AUTOSIZE, 0, 0);
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // No object is linked, so the default procedure answers.
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kNewsMessage: readNews(); return 0;
        case kRowsMessage: readRows(); return 0;
        // Posted by scheduleTrayUpdate() behind the list's own changes, so the tray reflects the
        // whole burst.
        case kTrayUpdateMessage:
            if (presenter_) presenter_->updateTray();
            return 0;
        case WM_TIMER:
            // Timers other than the news timer go to the default procedure.
            if (wParam != kNewsTimerId) break;
            readNews();
            return 0;
        // The tray's callback carries the mouse message in the low word of lParam.
        case kTrayMessage: trayEvent(static_cast<UINT>(LOWORD(lParam))); return 0;
        case WM_COMMAND: command(LOWORD(wParam)); return 0;
        case WM_NOTIFY: {
            const auto* notice = reinterpret_cast<const NMHDR*>(lParam);
            // Only the list's notifications are handled; the toolbar's and any others fall through
            // to the default procedure.
            if (notice && notice->idFrom == static_cast<UINT_PTR>(kListViewId)) return listNotified(*notice);
            break;
        }
        case WM_ACTIVATE:
            // The tray icon appears once, at the first activation.
            if (LOWORD(wParam) != WA_INACTIVE && !trayAddedOnce_) {
                trayAddedOnce_ = true;
                tray_->add();
            }
            break;
        case WM_SIZE:
            // Both controls reposition themselves from these messages to fit the new client size.
            if (toolbar_) SendMessageW(toolbar_, TB_AUTOSIZE, 0, 0);
            if (statusBar_) SendMessageW(statusBar_, WM_SIZE, 0, 0);
            break;
        case WM_CLOSE:
            // When the presenter refuses, the window stays open and nothing is destroyed.
            if (presenter_ && !presenter_->closeRequested()) return 0;
            DestroyWindow(window_);
            return 0;
        case WM_QUERYENDSESSION:
            // The system's query before a shutdown or log-off meets the same
            // question, unless this program asked for that shutdown itself.
            return !presenter_ || presenter_->sessionEnding(true) ? TRUE : FALSE;
        case WM_ENDSESSION:
            // wParam is nonzero only when the session really ends; destroying the window then
            // posts the quit message.
            if (wParam) DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            // The monitor goes on; nothing it reports reaches this window any more.
            KillTimer(window_, kNewsTimerId);
            connection_->setView(nullptr, {});
            connection_->observeRows({});
            if (rowChanges_) rowChanges_->detach();
            tray_->remove();
            RemovePropW(window_, kStatusTipProperty);
            // Cleared so the destructor does not destroy the window a second time.
            window_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default: break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

// The tray menu's ids are tested first; any other id is mapped back to a toolbar action.
void MainWindow::command(int id) {
    switch (id) {
        case kTrayMenuSettings: openSettings(); return;
        case kTrayMenuHelp: openHelp(); return;
        case kTrayMenuExit: PostMessageW(window_, WM_CLOSE, 0, 0); return;
        default: break;
    }
    // Example: the base plus 2 gives position 2. Ids below the base, or at kToolbarPlaces and past
    // it, are ignored.
    const int position = id - kToolbarCommandBase;
    if (position >= 0 && position < static_cast<int>(presenter::kToolbarPlaces))
        toolbarClicked(static_cast<ToolbarAction>(position));
}

void MainWindow::toolbarClicked(ToolbarAction action) {
    switch (action) {
        case ToolbarAction::Refresh: connection_->refresh(); break;
        case ToolbarAction::Add: openAddHost(); break;
        case ToolbarAction::Delete: deleteSelectedHost(); break;
        case ToolbarAction::Settings: openSettings(); break;
        case ToolbarAction::Help: openHelp(); break;
        case ToolbarAction::Hide: hideToTray(); break;
        case ToolbarAction::Separator: break;
    }
}

// The custom draw result goes straight back to the list as its draw flags; every other notice
// returns 0.
LRESULT MainWindow::listNotified(const NMHDR& notice) {
    switch (notice.code) {
        // iItem is -1 when the double-click misses every row, and openHistory() rejects it.
        case NM_DBLCLK: openHistory(reinterpret_cast<const NMITEMACTIVATE&>(notice).iItem); return 0;
        case NM_CUSTOMDRAW:
            return list_.customDraw(const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(notice)));
        default: return 0;
    }
}

void MainWindow::openHistory(int row) {
    const std::vector<IdentifiedRow>& rows = list_.rows();
    // A stale or negative index opens nothing.
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    const IdentifiedRow& shown = rows[static_cast<std::size_t>(row)];
    // Closed history windows are dropped first, so a host whose window was closed gets a fresh one
    // instead of a dead entry.
    std::erase_if(historyWindows_, [](const auto& entry) { return entry.second->window() == nullptr; });
    // Keyed by the row's id rather than its index, so the same host finds its open window after
    // rows move.
    if (const auto open = historyWindows_.find(shown.id.value); open != historyWindows_.end()) {
        open->second->raise();
        return;
    }
    // The window reads the connection while open.
    auto opened = std::make_unique<HistoryWindow>(
        presenter::texts::historyTitle(shown.row.name, shown.row.address),
        [connection = connection_, id = shown.id] {
            // The loader holds its own share of the connection and the row id, so it reads fresh
            // data each time, independent of this list's contents.
            const AnsweredShares shares = connection->answeredShares(id);
            HostHistory history{connection->history(id), shares.lastHour, shares.lastDay, std::nullopt};
            // For recent rounds, recentRoundsOnly records how many outcomes came back, e.g. 20
            // outcomes give 20; otherwise it stays empty.
            if (connection->historySpan() == HistorySpan::RecentRounds)
                history.recentRoundsOnly = history.outcomes.size();
            return history;
        });
    // A window that fails to create is discarded and not remembered.
    if (opened->create(window_)) historyWindows_.emplace(shown.id.value, std::move(opened));
}

void MainWindow::trayEvent(UINT mouseMessage) {
    switch (mouseMessage) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK: showFromTray(); break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU: tray_->showMenu(); break;
        default: break;
    }
}

void MainWindow::readNews() { connection_->readNews(); }

// Drains the whole queue in one call; entries that are not table changes are skipped here because
// showNews() delivers those.
void MainWindow::readRows() {
    for (const presenter::News& news : rowChanges_->take())
        if (const auto* change = std::get_if<TableChange>(&news)) list_.apply(*change);
}

void MainWindow::showNews(const presenter::News& news) {
    // The list's own changes come through readRows().
    if (!std::holds_alternative<TableChange>(news)) presenter::deliver(news, *presenter_);
}

void MainWindow::showServiceState(const std::string& status, RowsShown rows, MonitorPhase phase) {
    // The list's row mode is set before the presenter reports the status for the phase.
    list_.setRowsShown(rows);
    presenter_->serviceState(status, phase);
}

void MainWindow::addHost(std::string name, std::string address) {
    // The connection's result goes to the presenter, which reports it to the operator.
    presenter_->hostAdded(connection_->addHost(std::move(name), std::move(address)));
}

void MainWindow::deleteSelectedHost() {
    // The row's identity, not its index, says which host the operator saw selected.
    presenter_->hostListSaved(connection_->removeHost(list_.selectedHost()));
}

void MainWindow::hideToTray() {
    // Without a notification area a hidden window could never come back.
    if (tray_->add()) {
        // Marks the icon as added so that the next activation does not add it again.
        trayAddedOnce_ = true;
        ShowWindow(window_, SW_HIDE);
    } else {
        ShowWindow(window_, SW_MINIMIZE);
    }
}

void MainWindow::showFromTray() {
    // A window minimised by its own button stays minimised.
    ShowWindow(window_, IsIconic(window_) ? SW_SHOWMINNOACTIVE : SW_SHOW);
    // While a modal window is open, it is the one the operator can use.
    if (SecondaryWindow* open = openModalWindow()) {
        open->raise();
        return;
    }
    SetForegroundWindow(window_);
}

SecondaryWindow* MainWindow::openModalWindow() const {
    // The three slots are checked in a fixed order; openModal() keeps at most one of them filled.
    for (const std::unique_ptr<SecondaryWindow>* slot : {&addHostWindow_, &settingsWindow_, &helpWindow_})
        if (*slot) return slot->get();
    return nullptr;
}

bool MainWindow::openModal(std::unique_ptr<SecondaryWindow>& slot, std::unique_ptr<SecondaryWindow> window) {
    // One modal window at a time, whichever asks (the tray's menu still works
    // while one is open): the request brings the open one forward instead.
    SecondaryWindow* open = openModalWindow();
    const presenter::ModalWindow shown = open ? presenter::ModalWindow::Shown : presenter::ModalWindow::Closed;
    // When the rule says to raise, the open window comes forward and `window` is discarded without
    // opening.
    if (presenter::modalOpening(shown) == presenter::ModalOpening::RaiseOpenOne) {
        open->raise();
        return false;
    }
    // The slot holds the window only while runModal()'s nested loop runs, so tray clicks handled
    // in that loop see it as open; reset() destroys it on return.
    slot = std::move(window);
    slot->runModal(window_);
    slot.reset();
    return true;
}

void MainWindow::openAddHost() {
    openModal(addHostWindow_, std::make_unique<AddHostDialog>([this](std::string name, std::string address) {
                  addHost(std::move(name), std::move(address));
              }));
}

void MainWindow::openSettings() {
    // Another modal window open is brought forward; the settings are not opened.
    if (openModalWindow()) {
        // Passing no window here can only raise the open one, so the settings store is never
        // opened.
        openModal(settingsWindow_, nullptr);
        return;
    }
    // The store the window edits is the connection's: this program's file, or the service's.
    const std::shared_ptr<SettingsStore> settings = connection_->openSettings();
    openModal(settingsWindow_, std::make_unique<SettingsDialog>(*settings));
    // Reached after the modal loop returns, whether the dialog opened or not.
    connection_->settingsClosed();
}

void MainWindow::openHelp() { openModal(helpWindow_, std::make_unique<HelpDialog>()); }

void MainWindow::showTitle(const std::string& title) { SetWindowTextW(window_, toWide(title).c_str()); }

void MainWindow::showStatus(const std::string& text) {
    // One conversion feeds both the pane and the tip; the string outlives both sends, which copy
    // it before returning.
    const std::wstring shown = toWide(text);
    if (statusBar_) SendMessageW(statusBar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(shown.c_str()));
    // The pane cuts a long message; the tip shows it whole.
    if (statusTip_) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(statusBar_);
        tool.lpszText = const_cast<wchar_t*>(shown.c_str());
        SendMessageW(statusTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void MainWindow::showTray(presenter::TrayState state, const std::string& toolTip) { tray_->update(state, toolTip); }

void MainWindow::showNotice(const presenter::Notice& notice) { tray_->showNotice(notice); }

void MainWindow::warn(std::string_view caption, const std::string& text) {
    messageBox(window_, text, caption, MB_OK | MB_ICONWARNING);
}

bool MainWindow::ask(std::string_view caption, std::string_view question) {
    // True only when Yes is chosen.
    return messageBox(window_, question, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Returns a copy of the list's rows.
std::vector<IdentifiedRow> MainWindow::shownRows() const { return list_.rows(); }

void MainWindow::showUnsavedRows(const std::vector<RowId>& rows) { list_.setUnsavedRows(rows); }

// Posted behind the list's changes, which were posted as they happened: the
// update sees every change of the burst.
bool MainWindow::scheduleTrayUpdate() { return PostMessageW(window_, kTrayUpdateMessage, 0, 0) != 0; }

}  // namespace quorbel::win32
