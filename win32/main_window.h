#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/monitor_connection.h"
#include "presenter/main_window_presenter.h"
#include "presenter/main_window_rules.h"
#include "presenter/monitor_news.h"
#include "presenter/monitor_phase.h"
#include "shutdown/dry_run_shutdown_backend.h"
#include "win32/history_window.h"
#include "win32/host_list_control.h"
#include "win32/secondary_window.h"
#include "win32/tray_icon.h"

namespace quorbel::win32 {

// "Ostrane v2.1": the toolbar, the host list, the status bar and the tray
// icon over this program's own monitoring job, or over a running quorbeld.
// Closing it (after the question, when it stops monitoring) ends the program.
class MainWindow : private presenter::MainWindowView, private MonitorView {
public:
    MainWindow(std::shared_ptr<MonitorConnection> connection, ShutdownCalls calls);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates and shows the window; false with the system's reason in `reason`.
    bool create(std::string& reason);
    HWND window() const { return window_; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    void createControls();
    void createToolbar();
    void createStatusTip();
    void command(int id);
    void toolbarClicked(presenter::ToolbarAction action);
    void trayEvent(UINT mouseMessage);
    void readNews();
    void readRows();

    void addHost(std::string name, std::string address);
    void deleteSelectedHost();
    void hideToTray();
    void showFromTray();
    // False when another modal window was open and was brought forward instead.
    bool openModal(std::unique_ptr<SecondaryWindow>& slot, std::unique_ptr<SecondaryWindow> window);
    SecondaryWindow* openModalWindow() const;
    void openAddHost();
    void openSettings();
    void openHelp();
    // A double-click on a row: that host's response history, in a window of
    // its own, one for each host.
    void openHistory(int row);
    LRESULT listNotified(const NMHDR& notice);

    void showTitle(const std::string& title) override;
    void showStatus(const std::string& text) override;
    void showTray(presenter::TrayState state, const std::string& toolTip) override;
    void showNotice(const presenter::Notice& notice) override;
    void warn(std::string_view caption, const std::string& text) override;
    bool ask(std::string_view caption, std::string_view question) override;
    std::vector<IdentifiedRow> shownRows() const override;
    void showUnsavedRows(const std::vector<RowId>& rows) override;
    bool scheduleTrayUpdate() override;

    void showNews(const presenter::News& news) override;
    void showServiceState(const std::string& status, RowsShown rows, MonitorPhase phase) override;

    std::shared_ptr<MonitorConnection> connection_;
    ShutdownCalls calls_;
    // The list's changes, possibly from another thread, until the window goes.
    std::shared_ptr<presenter::MonitorNews> rowChanges_;
    HWND window_ = nullptr;
    HWND toolbar_ = nullptr;
    HWND statusBar_ = nullptr;
    HWND statusTip_ = nullptr;
    HFONT listFont_ = nullptr;
    HostListControl list_;
    std::unique_ptr<TrayIcon> tray_;
    bool trayAddedOnce_ = false;
    std::unique_ptr<SecondaryWindow> addHostWindow_;
    std::unique_ptr<SecondaryWindow> settingsWindow_;
    std::unique_ptr<SecondaryWindow> helpWindow_;
    std::map<std::uint64_t, std::unique_ptr<HistoryWindow>> historyWindows_;  // by RowId
    std::unique_ptr<presenter::MainWindowPresenter> presenter_;
};

}  // namespace quorbel::win32
