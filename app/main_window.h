#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop_notices.h"
#include "app/history_window.h"
#include "app/host_list_model.h"
#include "connection/monitor_connection.h"
#include "presenter/main_window_presenter.h"
#include "presenter/main_window_rules.h"
#include "presenter/tray_status.h"
#include "shutdown/dry_run_shutdown_backend.h"
#include "ui/dialogs.h"
#include "ui/pictures.h"

class QMenu;
class QSessionManager;

namespace quorbel {

// Everything the main window needs from outside: the real program passes
// the job it built (or the service it shows) and the system's services,
// tests pass fakes.
struct MainWindowServices {
    // What the window shows and edits; it may outlive the window.
    std::shared_ptr<MonitorConnection> connection;
    Dialogs* dialogs = nullptr;
    // How this program's own shutdown requests go: a dry run says so.
    ShutdownCalls shutdownCalls = ShutdownCalls::Made;
    // Whether the desktop shows a notification area; asked when hiding.
    std::function<bool()> trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Where notices go; none: the desktop's notifications, through the tray icon.
    std::shared_ptr<Notices> notices;
};

using presenter::ToolbarAction;

class MainWindow : public QMainWindow, private MonitorView, private presenter::MainWindowView {
    Q_OBJECT
public:
    // Shows what the connection's host list holds; the monitor's schedule runs by itself.
    explicit MainWindow(MainWindowServices services, QWidget* parent = nullptr);
    ~MainWindow() override;

    QSystemTrayIcon& trayIcon() { return trayIcon_; }
    pictures::TrayState trayState() const { return trayState_; }
    QString statusText() const;
    const HostListModel& listModel() const { return *model_; }

    // The toolbar's click, by 0-based position.
    void toolbarClicked(int position);
    // A mouse action on the tray icon.
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    // The tray menu's entries.
    void openSettings();
    void openHelp();
    void exitFromTray();

    // The selected row's index in the list, or -1.
    int selectedRow() const;
    // A double-click on a row: that host's response history, in a window of
    // its own (one per host; a second double-click raises it).
    void openHistory(int row);

signals:
    void statusChanged(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildToolbar();
    void buildList();
    void buildTray();
    void trayMenuChosen(presenter::TrayMenuAction action);
    void deleteSelectedHost();
    void hideToTray();
    void answerSessionQuery(QSessionManager& manager);
    void openModal(QPointer<QDialog>& slot, const std::function<QDialog*()>& create);
    Notices& notices();

    void showNews(const presenter::News& news) override;
    void showServiceState(const std::string& status, RowsShown rows, MonitorPhase phase) override;

    void showTitle(const std::string& title) override;
    void showStatus(const std::string& text) override;
    void showTray(pictures::TrayState state, const std::string& toolTip) override;
    void showNotice(const presenter::Notice& notice) override;
    void warn(std::string_view caption, const std::string& text) override;
    bool ask(std::string_view caption, std::string_view question) override;
    std::vector<IdentifiedRow> shownRows() const override;
    void showUnsavedRows(const std::vector<RowId>& rows) override;
    bool scheduleTrayUpdate() override;

    MonitorConnection& connection() { return *services_.connection; }

    MainWindowServices services_;

    QToolBar* mainToolbar_ = nullptr;
    QTableView* listView_ = nullptr;
    HostListModel* model_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QSystemTrayIcon trayIcon_;
    QMenu* trayMenu_ = nullptr;
    bool trayAdded_ = false;
    std::unique_ptr<TrayNotices> trayNotices_;
    pictures::TrayState trayState_ = pictures::TrayState::AllAnswering;
    // For a monitor that cannot wake the window: its news read this often.
    QTimer newsReading_;
    std::unique_ptr<presenter::MainWindowPresenter> presenter_;

    QPointer<QDialog> settingsWindow_;
    QPointer<QDialog> addHostWindow_;
    QPointer<QDialog> helpWindow_;
    std::map<std::uint64_t, QPointer<HistoryWindow>> historyWindows_;  // by RowId
};

}  // namespace quorbel
