#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QSessionManager>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>

#include "monitor/trigger.h"
#include "presenter/host_list_view.h"
#include "presenter/status_messages.h"
#include "ui/add_host_window.h"
#include "ui/help_window.h"
#include "ui/pictures.h"
#include "ui/settings_window.h"
#include "ui/texts.h"
#include "ui/window_geometry.h"

namespace quorbel {
namespace {

constexpr QSize kOuterSize{526, 318};
constexpr QRect kListGeometry{0, 56, 516, 216};

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

MainWindow::MainWindow(MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
    // A dry run says so from the start: its fire shuts nothing down.
    setWindowTitle(services_.shutdownCalls == ShutdownCalls::DryRun ? texts::dryRunTitle(texts::mainWindowTitle())
                                                                    : texts::mainWindowTitle());
    setWindowIcon(pictures::programIcon());

    buildToolbar();
    buildList();
    statusLabel_ = new QLabel(this);
    statusBar()->addWidget(statusLabel_, 1);
    statusBar()->setSizeGripEnabled(false);
    hostListNotice_ = connection().hostListNotice();
    setStatus(hostListNotice_);
    buildTray();
    makeFixedCentredWindow(*this, kOuterSize);

    // Hosts down when the window opens are in the tooltip, not in a notice.
    noticedRows_ = model_->rows();
    trayUpdate_.setSingleShot(true);
    trayUpdate_.setInterval(services_.noticeGathering);
    connect(&trayUpdate_, &QTimer::timeout, this, &MainWindow::updateTray);
    connect(model_, &QAbstractItemModel::dataChanged, this, &MainWindow::scheduleTrayUpdate);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &MainWindow::scheduleTrayUpdate);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &MainWindow::scheduleTrayUpdate);
    connect(model_, &QAbstractItemModel::modelReset, this, &MainWindow::scheduleTrayUpdate);

    connection().setView(static_cast<MonitorView*>(this), this);
    updateTray();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    connect(qApp, &QGuiApplication::commitDataRequest, this, &MainWindow::answerSessionQuery);
}

MainWindow::~MainWindow() {
    // The monitor goes on; from here on nothing it reports reaches this window.
    connection().setView(nullptr, nullptr);
    for (auto& [host, window] : historyWindows_) delete window;
    trayUpdate_.stop();
    // The model observes the connection, which may go with this window's members.
    listView_->setModel(nullptr);
    delete model_;
    model_ = nullptr;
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
    mainToolbar_->setFixedHeight(kListGeometry.top());
    for (const presenter::ToolbarButton& button : presenter::toolbarButtons()) {
        if (button.action == ToolbarAction::Separator) {
            mainToolbar_->addSeparator();
            continue;
        }
        const int position = static_cast<int>(button.action);
        QAction* action = mainToolbar_->addAction(pictures::toolbarIcon(position), texts::utf8(button.caption));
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
        connect(trayMenu_->addAction(texts::utf8(entry.caption)), &QAction::triggered, this,
                [this, action = entry.action] { trayMenuChosen(action); });
    }

    trayIcon_.setIcon(pictures::trayIcon(trayState_));
    trayIcon_.setToolTip(texts::trayTip());
    trayIcon_.setContextMenu(trayMenu_);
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
                        return connection().addHost(std::move(name), std::move(address));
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
    return rows.isEmpty() ? -1 : rows.first().row();
}

void MainWindow::openHistory(int row) {
    const std::optional<RowId> host = model_->rowIdAt(row);
    if (!host) return;
    std::erase_if(historyWindows_, [](const auto& entry) { return entry.second.isNull(); });
    QPointer<HistoryWindow>& slot = historyWindows_[host->value];
    if (slot) {
        slot->raise();
        slot->activateWindow();
        return;
    }
    const HostRow& shown = model_->rows()[static_cast<std::size_t>(row)].row;
    // The window reads the connection while open, which may outlive this one.
    slot = new HistoryWindow(
        fromUtf8(shown.name), fromUtf8(shown.address),
        [connection = services_.connection, id = *host] {
            return HostHistory{connection->history(id), connection->answeredShares(id), connection->historySpan()};
        },
        this);
    slot->setAttribute(Qt::WA_DeleteOnClose);
    slot->show();
}

void MainWindow::deleteSelectedHost() {
    // The list may lag the table by queued changes; the row's identity
    // says which host the operator saw selected.
    reportHostListSave(connection().removeHost(model_->rowIdAt(selectedRow())));
}

void MainWindow::reportHostListSave(const Status& saved) {
    if (!saved.ok())
        services_.dialogs->warn(this, texts::hostListSaveCaption(),
                                texts::hostListSaveFailed(texts::reasonText(saved.reason())));
}

void MainWindow::hideToTray() {
    // Without a notification area a hidden window could never come back.
    if (services_.trayAvailable()) {
        trayIcon_.show();
        trayAdded_ = true;
        hide();
    } else {
        showMinimized();
    }
}

void MainWindow::trayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    // show() keeps a window minimised by its own button minimised.
    show();
    raise();
    activateWindow();
}

void MainWindow::openSettings() {
    if (settingsWindow_) {
        openModal(settingsWindow_, {});
        return;
    }
    const std::shared_ptr<SettingsStore> settings = connection().openSettings();
    openModal(settingsWindow_, [&] { return new SettingsWindow(*settings, *services_.dialogs, this); });
    connection().settingsClosed();
}

void MainWindow::openHelp() {
    openModal(helpWindow_, [this] { return new HelpWindow(this); });
}

void MainWindow::openModal(QPointer<QDialog>& slot, const std::function<QDialog*()>& create) {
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
    window->exec();
    delete window;
}

void MainWindow::exitFromTray() {
    if (!confirmClose()) return;
    closeConfirmed_ = true;
    close();
}

bool MainWindow::confirmClose() {
    const presenter::OwnShutdown shutdown =
        ownShutdownUnderway_ ? presenter::OwnShutdown::Accepted : presenter::OwnShutdown::NotAccepted;
    if (presenter::closeStep(connection().closingEffect(), shutdown) == presenter::CloseStep::CloseAtOnce) return true;
    return services_.dialogs->askYesNo(this, texts::closeCaption(), texts::closeQuestion());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!closeConfirmed_ && !confirmClose()) {
        event->ignore();
        return;
    }
    closeConfirmed_ = true;
    trayIcon_.hide();
    event->accept();
    QApplication::quit();
}

void MainWindow::answerSessionQuery(QSessionManager& manager) {
    if (ownShutdownUnderway_ || closeConfirmed_) return;
    if (!manager.allowsInteraction()) return;
    const bool agreed = confirmClose();
    manager.release();
    if (!agreed)
        manager.cancel();
    else
        closeConfirmed_ = true;
}

QString MainWindow::statusText() const { return statusLabel_->text(); }

void MainWindow::setStatus(const QString& text) {
    // Every probe of a round reports the same local failure.
    if (text == statusLabel_->text()) return;
    statusLabel_->setText(text);
    emit statusChanged(text);
}

void MainWindow::setPhase(MonitorPhase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    updateTray();
}

void MainWindow::scheduleTrayUpdate() {
    // Not restarted by later changes: a steady stream still updates the tray.
    if (!trayUpdate_.isActive()) trayUpdate_.start();
}

// A host that drops an echo now and then answers most rounds: the tray
// names it too, from its last hour.
std::vector<presenter::UnsteadyHost> MainWindow::unsteadyHosts(const std::vector<IdentifiedRow>& rows) {
    std::vector<presenter::UnsteadyHost> unsteady;
    for (const IdentifiedRow& entry : rows) {
        if (entry.row.state != RowState::Answered) continue;
        const std::optional<double> lastHour = connection().answeredLastHour(entry.id);
        if (lastHour && *lastHour < 1.0) unsteady.push_back({entry.row.name, *lastHour});
    }
    return unsteady;
}

void MainWindow::updateTray() {
    trayUpdate_.stop();
    const std::vector<IdentifiedRow>& rows = model_->rows();
    const pictures::TrayState state = presenter::trayStateFor(phase_, rows);
    if (state != trayState_) {
        trayState_ = state;
        trayIcon_.setIcon(pictures::trayIcon(state));
    }
    trayIcon_.setToolTip(texts::utf8(presenter::trayToolTip(
        phase_, rows, triggerProgress(rows, connection().triggerSettings()), unsteadyHosts(rows))));
    const HostTurns turns = hostTurns(noticedRows_, rows);
    noticedRows_ = rows;
    for (const Notice& notice : quorbel::turnNotices(turns)) notices().show(notice);
}

Notices& MainWindow::notices() { return services_.notices ? *services_.notices : *trayNotices_; }

void MainWindow::showProbingImpossible(const Reason& reason) {
    setStatus(texts::probingImpossible(texts::reasonText(reason)));
    setPhase(MonitorPhase::ProbingImpossible);
}

void MainWindow::showProbingRestored() {
    setStatus(hostListNotice_);
    setPhase(MonitorPhase::Monitoring);
}

void MainWindow::showTriggerFired(const FireReport& report) {
    setStatus(texts::utf8(presenter::triggerFiredStatus(report)));
    // The fire's notice names the host and takes the place of the round's
    // others, which a desktop might show over it.
    noticedRows_ = model_->rows();
    setPhase(MonitorPhase::ShutdownUnderway);
    notices().show(fireNotice(report, connection().triggerSettings(), services_.shutdownCalls));
}

void MainWindow::showMonitoringResumed(const Reason& reason) {
    setStatus(texts::monitoringResumed(texts::reasonText(reason)));
    setPhase(MonitorPhase::Monitoring);
}

void MainWindow::showSettingsProblem(const Reason& reason) {
    setStatus(reason.english().empty() ? hostListNotice_ : texts::settingsNotObeyed(texts::reasonText(reason)));
}

void MainWindow::showServiceState(const QString& status, RowsShown rows, MonitorPhase phase) {
    model_->setRowsShown(rows);
    setStatus(status);
    setPhase(phase);
}

void MainWindow::showShutdownFinished(const ShutdownReport& report) {
    const presenter::ShutdownShown shown = presenter::shutdownShown(report, services_.shutdownCalls);
    if (shown.phase) setPhase(*shown.phase);
    if (shown.shutdownAccepted) ownShutdownUnderway_ = true;
    setStatus(texts::utf8(shown.status));
}

}  // namespace quorbel
