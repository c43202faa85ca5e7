/*
 * Assembles the main window: a toolbar, the host table over a HostListModel, a status label, and a
 * tray icon with its menu. It then hands control to a MainWindowPresenter, which drives these
 * widgets through the MainWindowView methods at the end. The connection reaches the window as a
 * MonitorView: a queued readNews call wakes it, and a timer also polls it when the connection
 * reports a news interval. Toolbar, tray and menu actions lead to modal dialogs through openModal,
 * to per-host history windows, and to connection calls whose results go back to the presenter. The
 * destructor detaches the view and the model before the members go.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMetaObject>
#include <QSessionManager>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>

#include "presenter/host_list_view.h"
#include "presenter/texts.h"
#include "ui/add_host_window.h"
#include "ui/help_window.h"
#include "ui/pictures.h"
#include "ui/qt_text.h"
#include "ui/settings_window.h"
#include "ui/window_geometry.h"

namespace quorbel {

namespace texts = presenter::texts;
namespace {

// The list's top offset doubles as the toolbar's fixed height; its width and height size the table
// view.
constexpr QSize kOuterSize{526, 318};
constexpr QRect kListGeometry{0, 56, 516, 216};

}  // namespace

MainWindow::MainWindow(MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
    setWindowIcon(pictures::programIcon());

    buildToolbar();
    buildList();
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName("statusLabel");
    statusBar()->addWidget(statusLabel_, 1);
    statusBar()->setSizeGripEnabled(false);
    buildTray();
    makeFixedCentredWindow(*this, kOuterSize);

    // The presenter is built only after the widgets that the view methods it calls write to.
    presenter_ = std::make_unique<presenter::MainWindowPresenter>(
        static_cast<presenter::MainWindowView&>(*this), connection(),
        presenter::MainWindowSetup{services_.shutdownCalls, connection().closingEffect(),
                                   connection().hostListNotice()});
    presenter_->start();

    // A call queued for this window is dropped if the window goes first.
    connection().setView(static_cast<MonitorView*>(this), [this] {
        // The wake-up only posts readNews to this window's thread and returns whether Qt accepted
        // the post; the reading itself happens later.
        return QMetaObject::invokeMethod(
            this, [this] { connection().readNews(); }, Qt::QueuedConnection);
    });
    // Only a connection that names an interval is polled; any other relies on the wake-up alone.
    if (const std::optional<std::chrono::milliseconds> interval = connection().newsInterval()) {
        connect(&newsReading_, &QTimer::timeout, this, [this] { connection().readNews(); });
        newsReading_.start(*interval);
    }

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    // commitDataRequest lets the session manager ask before the session ends; answerSessionQuery
    // gives the presenter's answer.
    connect(qApp, &QGuiApplication::commitDataRequest, this, &MainWindow::answerSessionQuery);
}

MainWindow::~MainWindow() {
    // The monitor goes on; from here on nothing it reports reaches this window.
    newsReading_.stop();
    // Clearing the view stops wake-ups and news from reaching this window during the rest of
    // destruction.
    connection().setView(nullptr, {});
    // History windows are deleted here. Entries whose windows already closed hold a null QPointer,
    // and deleting null does nothing.
    for (auto& [host, window] : historyWindows_) delete window;
    // The model observes the connection, which may go with this window's members.
    listView_->setModel(nullptr);
    // Deleting the model runs its destructor, which clears its row observer on the connection.
    delete model_;
    model_ = nullptr;
    // Hiding takes the icon out of the notification area at once.
    trayIcon_.hide();
}

void MainWindow::buildToolbar() {
    mainToolbar_ = addToolBar(QString());
    mainToolbar_->setObjectName("mainToolbar");
    mainToolbar_->setMovable(false);
    mainToolbar_->setFloatable(false);
    mainToolbar_->setIconSize(QSize(32, 32));
    mainToolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    mainToolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    // The toolbar's fixed height equals the list's top offset, so the list starts right below it.
    mainToolbar_->setFixedHeight(kListGeometry.top());
    for (const presenter::ToolbarButton& button : presenter::toolbarButtons()) {
        if (button.action == ToolbarAction::Separator) {
            mainToolbar_->addSeparator();
            continue;
        }
        // The action's enum value serves as its position. It picks the icon and routes the click
        // back through toolbarClicked.
        const int position = static_cast<int>(button.action);
        QAction* action = mainToolbar_->addAction(pictures::toolbarIcon(position), qtText(button.caption));
        // An empty tooltip keeps Qt from showing the caption as a tip over an icon-only button.
        action->setToolTip(QString());
        action->setObjectName(QStringLiteral("toolbarAction%1").arg(position));
        connect(action, &QAction::triggered, this, [this, position] { toolbarClicked(position); });
    }
}

void MainWindow::buildList() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    listView_ = new QTableView(central);
    listView_->setObjectName("listView");
    listView_->setGeometry(0, 0, kListGeometry.width(), kListGeometry.height());
    // The model has this window as parent, but the destructor deletes it explicitly, before the
    // members go.
    model_ = new HostListModel(connection(), this);
    listView_->setModel(model_);
    listView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listView_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView_->setShowGrid(true);
    listView_->setWordWrap(false);
    listView_->setIconSize(QSize(12, 12));
    listView_->verticalHeader()->hide();
    listView_->verticalHeader()->setDefaultSectionSize(18);
    listView_->horizontalHeader()->setSectionsClickable(true);
    listView_->horizontalHeader()->setSortIndicatorShown(false);
    listView_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    listView_->horizontalHeader()->setHighlightSections(false);
    connect(listView_, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { openHistory(index.row()); });
    // The selection shows only while the list has the focus.
    QPalette palette = listView_->palette();
    // With the inactive highlight set to the active base colour, the selection disappears when the
    // list loses focus.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Active, QPalette::Text));
    listView_->setPalette(palette);
    QFont font = listView_->font();
    font.setPixelSize(14);
    listView_->setFont(font);
    for (const presenter::ListColumn& column : presenter::listColumns())
        listView_->setColumnWidth(column.column, column.width);
}

void MainWindow::buildTray() {
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName("trayMenu");
    for (const presenter::TrayMenuEntry& entry : presenter::trayMenuEntries()) {
        if (entry.action == presenter::TrayMenuAction::Separator) {
            trayMenu_->addSeparator();
            continue;
        }
        connect(trayMenu_->addAction(qtText(entry.caption)), &QAction::triggered, this,
                [this, action = entry.action] { trayMenuChosen(action); });
    }

    // The first icon comes from trayState_'s initial value; showTray replaces it only when the
    // state changes.
    trayIcon_.setIcon(pictures::trayIcon(trayState_));
    trayIcon_.setContextMenu(trayMenu_);
    // These tray balloons are used only when services_ supplies no Notices of its own; see
    // notices().
    trayNotices_ = std::make_unique<TrayNotices>(trayIcon_);
    connect(&trayIcon_, &QSystemTrayIcon::activated, this, &MainWindow::trayActivated);
}

void MainWindow::trayMenuChosen(presenter::TrayMenuAction action) {
    switch (action) {
        case presenter::TrayMenuAction::Settings: openSettings(); break;
        case presenter::TrayMenuAction::Help: openHelp(); break;
        case presenter::TrayMenuAction::Exit: exitFromTray(); break;
        case presenter::TrayMenuAction::Separator: break;
    }
}

bool MainWindow::event(QEvent* event) {
    // The tray icon appears once, at the first activation.
    if (event->type() == QEvent::WindowActivate && !trayAdded_) {
        trayAdded_ = true;
        trayIcon_.show();
    }
    return QMainWindow::event(event);
}

void MainWindow::toolbarClicked(int position) {
    switch (static_cast<ToolbarAction>(position)) {
        case ToolbarAction::Refresh: connection().refresh(); break;
        case ToolbarAction::Add:
            openModal(addHostWindow_, [this] {
                return new AddHostWindow(
                    [this](std::string name, std::string address) {
                        // The presenter receives addHost's result, so it reports on the outcome of
                        // the add.
                        presenter_->hostAdded(connection().addHost(std::move(name), std::move(address)));
                    },
                    *services_.dialogs, this);
            });
            break;
        case ToolbarAction::Delete: deleteSelectedHost(); break;
        case ToolbarAction::Settings: openSettings(); break;
        case ToolbarAction::Help: openHelp(); break;
        case ToolbarAction::Hide: hideToTray(); break;
        case ToolbarAction::Separator: break;
    }
}

int MainWindow::selectedRow() const {
    const QModelIndexList rows = listView_->selectionModel()->selectedRows();
    // In single-selection mode at most one row is selected; with none selected the result is -1.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void MainWindow::openHistory(int row) {
    const std::optional<RowId> host = model_->rowIdAt(row);
    if (!host) return;
    // Closed windows left null QPointers behind, because of WA_DeleteOnClose. They are pruned
    // first, so the map keeps no dead entries.
    std::erase_if(historyWindows_, [](const auto& entry) { return entry.second.isNull(); });
    // The map is keyed by the row id's value, not by position, so a window stays tied to its host
    // when rows shift.
    QPointer<HistoryWindow>& slot = historyWindows_[host->value];
    if (slot) {
        slot->raise();
        slot->activateWindow();
        return;
    }
    // rowIdAt already checked that row is in range, so indexing rows() here is valid.
    const HostRow& shown = model_->rows()[static_cast<std::size_t>(row)].row;
    // The window reads the connection while open, which may outlive this one.
    slot = new HistoryWindow(
        qtText(shown.name), qtText(shown.address),
        [connection = services_.connection, id = *host] {
            // The source captures the shared connection pointer by value, not this window. It
            // keeps the connection alive for as long as the history window holds it.
            return HostHistory{connection->history(id), connection->answeredShares(id), connection->historySpan()};
        },
        this);
    // Deleting on close frees the window when the operator closes it, which nulls its QPointer in
    // the map.
    slot->setAttribute(Qt::WA_DeleteOnClose);
    slot->show();
}

void MainWindow::deleteSelectedHost() {
    // The list may lag the table by queued changes; the row's identity
    // says which host the operator saw selected.
    presenter_->hostListSaved(connection().removeHost(model_->rowIdAt(selectedRow())));
}

void MainWindow::hideToTray() {
    // Without a notification area a hidden window could never come back.
    if (services_.trayAvailable()) {
        trayIcon_.show();
        // Setting the flag keeps the first-activation branch in event() from showing the icon
        // again.
        trayAdded_ = true;
        hide();
    } else {
        showMinimized();
    }
}

void MainWindow::trayActivated(QSystemTrayIcon::ActivationReason reason) {
    // Any other reason, such as a context-menu click, leaves the window as it is.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    // show() keeps a window minimised by its own button minimised.
    show();
    raise();
    activateWindow();
}

void MainWindow::openSettings() {
    if (settingsWindow_) {
        // When a settings window is open, openModal gets an empty creator, and the settings store
        // is not opened again.
        openModal(settingsWindow_, {});
        return;
    }
    // The store is held by shared_ptr for the whole modal loop, so the window's reference stays
    // valid until exec returns.
    const std::shared_ptr<SettingsStore> settings = connection().openSettings();
    openModal(settingsWindow_, [&] { return new SettingsWindow(*settings, *services_.dialogs, this); });
    // This runs only after openModal returns, once exec has finished and the window is deleted.
    connection().settingsClosed();
}

void MainWindow::openHelp() {
    openModal(helpWindow_, [this] { return new HelpWindow(this); });
}

void MainWindow::openModal(QPointer<QDialog>& slot, const std::function<QDialog*()>& create) {
    // slot is a QPointer, so a dialog that is already deleted reads as Closed.
    const presenter::ModalWindow shown = slot ? presenter::ModalWindow::Shown : presenter::ModalWindow::Closed;
    if (presenter::modalOpening(shown) == presenter::ModalOpening::RaiseOpenOne) {
        slot->raise();
        slot->activateWindow();
        return;
    }
    QDialog* window = create();
    slot = window;
    // Only the main window is blocked; in the nested loop the timer and the
    // tray keep working.
    window->setWindowModality(Qt::WindowModal);
    // exec runs a nested event loop until the dialog closes. A second request during that loop
    // finds slot filled.
    window->exec();
    // Deleting right after exec nulls slot, so the next request creates a new window.
    delete window;
}

void MainWindow::exitFromTray() {
    if (presenter_->closeRequested()) close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A refused close keeps the window and the program running.
    if (!presenter_->closeRequested()) {
        event->ignore();
        return;
    }
    trayIcon_.hide();
    event->accept();
    // main turns off quitting on the last window closed, so closing this window alone would not
    // end the event loop.
    QApplication::quit();
}

void MainWindow::answerSessionQuery(QSessionManager& manager) {
    const bool mayAsk = manager.allowsInteraction();
    const bool agreed = presenter_->sessionEnding(mayAsk);
    // release lets the session manager go on once the presenter's questions are done; cancel then
    // stops the session's end if the presenter refused.
    if (mayAsk) manager.release();
    if (!agreed) manager.cancel();
}

QString MainWindow::statusText() const { return statusLabel_->text(); }

// Notices supplied through services_ take priority; otherwise the notices go out as tray balloons.
Notices& MainWindow::notices() { return services_.notices ? *services_.notices : *trayNotices_; }

void MainWindow::showNews(const presenter::News& news) {
    // The list's own changes reach it through the model.
    if (!std::holds_alternative<TableChange>(news)) presenter::deliver(news, *presenter_);
}

void MainWindow::showServiceState(const std::string& status, RowsShown rows, MonitorPhase phase) {
    model_->setRowsShown(rows);
    presenter_->serviceState(status, phase);
}

void MainWindow::showTitle(const std::string& title) { setWindowTitle(qtText(title)); }

void MainWindow::showStatus(const std::string& text) {
    const QString shown = qtText(text);
    statusLabel_->setText(shown);
    // The label cuts a long message; the tip shows it whole.
    statusLabel_->setToolTip(shown);
    // The signal passes the same converted text on to listeners outside the window.
    emit statusChanged(shown);
}

void MainWindow::showTray(pictures::TrayState state, const std::string& toolTip) {
    // The icon is set only when the state changes, while the tooltip is set on every call.
    if (state != trayState_) {
        trayState_ = state;
        trayIcon_.setIcon(pictures::trayIcon(state));
    }
    trayIcon_.setToolTip(qtText(toolTip));
}

void MainWindow::showNotice(const presenter::Notice& notice) { notices().show(notice); }

void MainWindow::warn(std::string_view caption, const std::string& text) {
    // Dialogs come from services_, so services_.dialogs must be set before any warning or
    // question.
    services_.dialogs->warn(this, qtText(caption), qtText(text));
}

bool MainWindow::ask(std::string_view caption, std::string_view question) {
    return services_.dialogs->askYesNo(this, qtText(caption), qtText(question));
}

// Returns a copy of the model's rows as they are shown now.
std::vector<IdentifiedRow> MainWindow::shownRows() const { return model_->rows(); }

void MainWindow::showUnsavedRows(const std::vector<RowId>& rows) { model_->setUnsavedRows(rows); }

// Queued behind the list's changes, which the model queued as they happened:
// the update sees every change of the burst. Dropped if the window goes first.
bool MainWindow::scheduleTrayUpdate() {
    // The returned bool says whether Qt accepted the queued call.
    return QMetaObject::invokeMethod(this, [this] { presenter_->updateTray(); }, Qt::QueuedConnection);
}

}  // namespace quorbel
