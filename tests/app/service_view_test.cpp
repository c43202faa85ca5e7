// The main window over a running quorbeld: what its state file shows, and
// edits of its files through the path quorbelctl takes. The service is a
// hand-written state file and a process the kernel names quorbeld.
#include "connection/service_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "app/history_window.h"
#include "app/main_window.h"
#include "fake_quorbeld.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/host_list_file.h"
#include "presenter/texts.h"
#include "service_client/host_list_edit.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/temporary_directory.h"
#include "tests/ui/support/qt_application.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "ui/qt_text.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::DialogCall;

// The notices the window showed, in order.
class RecordingNotices : public Notices {
public:
    // Keeps every notice in arrival order so a test can count them; the firing test expects
    // exactly one notice after two refreshes of the same fired state.
    void show(const Notice& notice) override { shown.push_back(notice); }
    std::vector<Notice> shown;
};

// Before any window exists, each test gets a running process named quorbeld, a temporary directory
// holding a two-host list, the service's lock on its files, and a published monitoring state.
class ServiceViewTest : public testing::QtTest {
protected:
    void SetUp() override {
        // A pid of zero or less means no process started, and every later check of reloads or of
        // the pid in the status bar would mean nothing, so the test stops here.
        ASSERT_GT(service.pid(), 0) << "cannot start the stand-in for quorbeld";
        // publish writes into run/, so the directory must exist before the first state file goes
        // in.
        std::filesystem::create_directory(stateDirectory());
        testing::writeHosts(hostListPath(), {{"网关", "127.0.0.1"}, {"db", "127.0.0.2"}});
        // A fatal assertion inside a helper only returns from that helper; ASSERT_NO_FATAL_FAILURE
        // carries the failure out so SetUp stops as well.
        ASSERT_NO_FATAL_FAILURE(lockFilesAsTheService());
        // Publishing comes last, so the window's first read finds a state file whose files are
        // locked by a live process.
        publish(monitoringState());
    }

    std::filesystem::path stateDirectory() const { return directory / "run"; }
    std::filesystem::path hostListPath() const { return directory / "db.kdb"; }

    // The first host answered, and the second missed twice. Under rule "any" with limit 3 the
    // second is one miss from firing. The host names match the list written in SetUp, and both
    // paths point into this test's directory, so any edit made through the window lands there.
    PublishedState monitoringState() const {
        PublishedState state;
        state.pid = service.pid();
        state.startedAt = 1797110728;
        state.hosts = {{"网关", "127.0.0.1", "3ms", 0, "answered"}, {"db", "127.0.0.2", "-", 2, "missed"}};
        state.trigger = {"any", 3, 1, "1/2 hosts answering; rule any, limit 3; highest count 2, 1 miss from firing"};
        state.settingsPath = (directory / "config.ini").string();
        state.hostListPath = hostListPath().string();
        return state;
    }

    void publish(const PublishedState& state) {
        // Writes the encoded state under the name the view reads. The window sees it only on its
        // next read, which tests force with refresh.
        testing::writeFileBytes(stateDirectory() / kStateFileName, encodePublishedState(state));
    }

    std::unique_ptr<MainWindow> makeWindow() {
        // Read only when the test says so.
        view = std::make_shared<ServiceView>(stateDirectory(), 1h);
        // The window gets the view as its connection, along with the scripted dialogs and the
        // recording notices; settle lets its first read of the state file land before the test
        // looks.
        MainWindowServices services;
        services.connection = view;
        services.dialogs = &dialogs;
        services.notices = notices;
        auto window = std::make_unique<MainWindow>(std::move(services));
        settle();
        return window;
    }

    // The service's lock on its files, its holder line naming the stand-in:
    // without it the state file is a dead service's.
    void lockFilesAsTheService() {
        // Takes the data-directory lock, then rewrites the lock file's holder line so that it
        // names the running process's pid; the stop test releases it to show a service whose lock
        // is gone.
        ASSERT_TRUE(lock.acquire(directory.path(), "quorbel").ok());
        testing::writeFileBytes(directory / kDataDirectoryLockFileName,
                                "quorbeld (pid " + std::to_string(service.pid()) + ", since 2025-01-01 08:00:00)\n");
    }

    // The status bar's text for the state file as it is now.
    QString shownStatus() const {
        // Reads the state file again and words it with the same function the window uses, so
        // status checks compare against the file as it is now.
        return QString::fromStdString(serviceStatusText(readServiceState(stateDirectory())));
    }

    // processEvents handles only the events already pending, which is why refresh calls it twice.
    static void settle() { QCoreApplication::processEvents(); }

    static void refresh(MainWindow& window) {
        // Clicking Refresh is how tests make the view reread the state file, since the view's own
        // period is an hour.
        window.toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
        settle();
        // The tray's update follows the list's.
        settle();
    }

    static QModelIndex cell(MainWindow& window, int row, int column) {
        // Finds the table by its object name "listView"; if the object is renamed, findChild
        // returns null here.
        return window.findChild<QTableView*>("listView")->model()->index(row, column);
    }
    static QString shownText(MainWindow& window, int row, int column) {
        return cell(window, row, column).data().toString();
    }

    // Reads the names back from the list file on disk, so edit tests check what was written rather
    // than what the window shows; an unreadable file fails the expectation and yields no names.
    std::vector<std::string> namesInFile() const {
        const Result<std::vector<IdentifiedRow>> rows = readHostList(hostListPath());
        EXPECT_TRUE(rows.ok());
        std::vector<std::string> names;
        if (rows)
            for (const IdentifiedRow& entry : *rows) names.push_back(entry.row.name);
        return names;
    }

    // Members are destroyed in reverse order, so the lock goes before the directory it lives in,
    // and the process goes last.
    testing::FakeQuorbeld service;
    testing::TemporaryDirectory directory;
    DataDirectoryLock lock;
    testing::ScriptedDialogs dialogs;
    std::shared_ptr<ServiceView> view;
    // Shared, so the window's services and the test both hold the same recorder.
    std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
};

TEST_F(ServiceViewTest, ShowsTheServicesHostsAndStateAndClosingItAsksNothing) {
    auto window = makeWindow();
    ASSERT_EQ(window->listModel().rowCount(), 2);
    EXPECT_EQ(shownText(*window, 0, NameColumn), "网关");
    EXPECT_EQ(shownText(*window, 0, ResponseColumn), "3ms");
    // A host with no misses shows an empty failure count rather than 0.
    EXPECT_EQ(shownText(*window, 0, FailureCountColumn), "");
    EXPECT_EQ(shownText(*window, 1, AddressColumn), "127.0.0.2");
    EXPECT_EQ(shownText(*window, 1, ResponseColumn), "-");
    EXPECT_EQ(shownText(*window, 1, FailureCountColumn), "2");
    // kStateRole is 0 for the answering host and 1 for the one with misses; only the missing row
    // is checked for an icon.
    EXPECT_EQ(cell(*window, 0, NameColumn).data(HostListModel::kStateRole).toInt(), 0);
    EXPECT_EQ(cell(*window, 1, NameColumn).data(HostListModel::kStateRole).toInt(), 1);
    EXPECT_FALSE(cell(*window, 1, NameColumn).data(Qt::DecorationRole).isNull());
    EXPECT_EQ(window->windowTitle(), "Ostrane v2.1");
    EXPECT_EQ(window->statusText(), shownStatus());
    EXPECT_TRUE(window->statusText().contains(QString::number(service.pid())));

    // It stops nothing, so it asks nothing.
    window->show();
    // close succeeds with no dialog, and no reload arrives within 100ms.
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_FALSE(service.waitForReload(100ms));
}

TEST_F(ServiceViewTest, FollowsTheStateFileAndSaysWhenTheServiceStops) {
    auto window = makeWindow();
    // Row 1 is selected before the state changes, to check that a reread keeps the selection.
    window->findChild<QTableView*>("listView")->selectRow(1);

    PublishedState answering = monitoringState();
    // db now answers in 4ms, so after the refresh its state role drops from 1 to 0.
    answering.hosts[1] = {"db", "127.0.0.2", "4ms", 0, "answered"};
    publish(answering);
    refresh(*window);
    EXPECT_EQ(shownText(*window, 1, ResponseColumn), "4ms");
    EXPECT_EQ(cell(*window, 1, NameColumn).data(HostListModel::kStateRole).toInt(), 0);
    EXPECT_EQ(window->selectedRow(), 1) << "a round's news cost the operator the selection";

    // Without a state file the status begins with the not-running text, while the rows stay with
    // their last values and lose ItemIsEnabled.
    std::filesystem::remove(stateDirectory() / kStateFileName);
    refresh(*window);
    EXPECT_TRUE(window->statusText().startsWith(qtText(presenter::texts::serviceNotRunning(""))))
        << window->statusText().toStdString();
    // The rows as last seen, greyed.
    ASSERT_EQ(window->listModel().rowCount(), 2);
    EXPECT_EQ(shownText(*window, 1, ResponseColumn), "4ms");
    EXPECT_FALSE(cell(*window, 1, NameColumn).flags() & Qt::ItemIsEnabled);

    // Republishing the same state restores both the status and the enabled rows.
    publish(answering);
    refresh(*window);
    EXPECT_EQ(window->statusText(), shownStatus());
    EXPECT_TRUE(cell(*window, 1, NameColumn).flags() & Qt::ItemIsEnabled);

    // The file stays; its process, and with it the lock of its files, do not.
    service.stop();
    lock.release();
    refresh(*window);
    EXPECT_TRUE(window->statusText().startsWith(qtText(presenter::texts::serviceNotRunning(""))))
        << window->statusText().toStdString();
    EXPECT_TRUE(window->statusText().contains("已不在")) << window->statusText().toStdString();
}

TEST_F(ServiceViewTest, AddAndDeleteEditTheServicesHostListThenAskItToReadItAgain) {
    auto window = makeWindow();

    // addHost goes straight through the view: the file gains "nas" at its end, and the service
    // must be asked to reload within 5s.
    ASSERT_TRUE(view->addHost("nas", "127.0.0.9").saved.ok());
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"网关", "db", "nas"}));
    EXPECT_TRUE(service.waitForReload(5s)) << "the service was not told of the new host";

    window->findChild<QTableView*>("listView")->selectRow(0);
    // Delete acts on the selected row 0, so "网关" leaves the file and a second reload follows.
    window->toolbarClicked(static_cast<int>(ToolbarAction::Delete));
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"db", "nas"}));
    EXPECT_TRUE(service.waitForReload(5s)) << "the service was not told of the deletion";

    // Nothing selected: the service's file is left alone.
    window->findChild<QTableView*>("listView")->clearSelection();
    // The list file's bytes are saved so the test can show that Delete with no selection changes
    // nothing, asks for no reload and opens no dialog.
    const std::string before = testing::readFileBytes(hostListPath());
    window->toolbarClicked(static_cast<int>(ToolbarAction::Delete));
    EXPECT_EQ(testing::readFileBytes(hostListPath()), before);
    EXPECT_FALSE(service.waitForReload(100ms));
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(ServiceViewTest, ARefusedEditIsShownWithTheReasonAndTheFileIsLeftAlone) {
    // Sixty-four zero bytes make a list file that both the delete and the add below refuse to
    // change; the window still opens.
    const std::string damaged(64, '\0');
    testing::writeFileBytes(hostListPath(), damaged);
    auto window = makeWindow();

    window->findChild<QTableView*>("listView")->selectRow(0);
    window->toolbarClicked(static_cast<int>(ToolbarAction::Delete));
    // Exactly one warning is expected: it starts with the save-failed text, names db.kdb, and
    // carries the not-changed words.
    const auto warnings = dialogs.callsOf(DialogCall::Kind::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.startsWith(qtText(presenter::texts::hostListSaveFailed(""))))
        << warnings[0].text.toStdString();
    EXPECT_TRUE(warnings[0].text.contains("db.kdb")) << warnings[0].text.toStdString();
    EXPECT_TRUE(warnings[0].text.contains("未作修改")) << warnings[0].text.toStdString();

    // The same refusal reaches addHost's caller as a status of kind HostListDamagedNotChanged
    // rather than as a dialog.
    const Status added = view->addHost("nas", "127.0.0.9").saved;
    EXPECT_FALSE(added.ok());
    EXPECT_EQ(added.reason().kind, ReasonKind::HostListDamagedNotChanged) << added.message();

    EXPECT_EQ(testing::readFileBytes(hostListPath()), damaged);
    EXPECT_FALSE(service.waitForReload(100ms));
}

TEST_F(ServiceViewTest, TheTrayFollowsTheServiceAndItsFireIsNoticedOnce) {
    // The tooltip's trigger words, the notice's task path and its shutdown type all come from this
    // settings file.
    testing::writeFileBytes(
        directory / "config.ini",
        "[config]\nshutdownBy=any\ncount=3\nshutdownType=2\nrun=on\npath=/usr/local/sbin/save-all\n");
    auto window = makeWindow();
    // One host is missing, so the tooltip names db and shows "any host 2/3", that is, 3 minus 1
    // miss from firing.
    EXPECT_EQ(window->trayState(), pictures::TrayState::SomeMissing);
    EXPECT_EQ(window->trayIcon().toolTip(), "Quorbel\n无响应（1）：db\n任意主机 2/3");

    PublishedState firing = monitoringState();
    // db's misses reach the limit of 3, and the state gains a shutdown record and a fired note
    // naming db and its address; monitoring is off.
    firing.hosts[1].misses = 3;
    firing.shutdown = PublishedShutdown{1797110800, "db", "/usr/local/sbin/save-all"};
    firing.note = Reason::of(ReasonKind::FiredRunningSequence);
    firing.note.text = "db";
    firing.note.other = "127.0.0.2";
    firing.monitoring = false;
    publish(firing);
    // Two reads of the same fired state still give one notice, because the fire is noticed once
    // rather than on each read.
    refresh(*window);
    refresh(*window);
    ASSERT_EQ(notices->shown.size(), 1u);
    EXPECT_EQ(notices->shown[0].text,
              "db（127.0.0.2）无响应3次，触发条件：任意主机，无响应计数 3\n关机前执行：/usr/local/sbin/save-all\n"
              "关机方式：普通2");
    EXPECT_EQ(window->trayState(), pictures::TrayState::ShutdownUnderway);
    // The status only has to begin with the wording of the file, since the window may add to it.
    EXPECT_TRUE(window->statusText().startsWith(shownStatus()));

    PublishedState broken = monitoringState();
    // A probing-impossible note with monitoring off turns the tray to NotProbing.
    broken.note = Reason::of(ReasonKind::ProbingImpossibleNote).because(Reason::englishOnly("ICMP sockets refused"));
    broken.monitoring = false;
    publish(broken);
    refresh(*window);
    EXPECT_EQ(window->trayState(), pictures::TrayState::NotProbing);
    EXPECT_TRUE(window->trayIcon().toolTip().contains("本机无法发送探测"))
        << window->trayIcon().toolTip().toStdString();

    // Once the state file is gone, the tray stays NotProbing, its tooltip says it is not
    // monitoring, and no second notice appears.
    std::filesystem::remove(stateDirectory() / kStateFileName);
    refresh(*window);
    EXPECT_EQ(window->trayState(), pictures::TrayState::NotProbing);
    EXPECT_TRUE(window->trayIcon().toolTip().contains("未在监测")) << window->trayIcon().toolTip().toStdString();
    EXPECT_EQ(notices->shown.size(), 1u);
}

TEST_F(ServiceViewTest, AHostsHistoryIsTheFewRoundsAndTheSharesTheServicePublishes) {
    PublishedState state = monitoringState();
    // A value of -1 marks a missed round, and any other value is an answer time: 5 becomes
    // answered(5) and -1 becomes missed().
    state.hosts[1].recent = {5, -1, 7, -1};
    state.hosts[1].answeredLastHour = 2.0 / 3.0;
    state.hosts[1].answeredLastDay = 0.9;
    publish(state);
    auto window = makeWindow();

    const std::optional<RowId> db = window->listModel().rowIdAt(1);
    ASSERT_TRUE(db);
    const std::vector<RoundOutcome> outcomes = view->history(*db);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0].response, ProbeResponse::answered(5));
    EXPECT_EQ(outcomes[1].response, ProbeResponse::missed());
    // The first and last of the four published rounds lie 45 seconds apart.
    EXPECT_EQ(outcomes[3].at - outcomes[0].at, std::chrono::seconds(45));
    // Row 0 published no recent rounds, so its history is empty.
    EXPECT_TRUE(view->history(*window->listModel().rowIdAt(0)).empty());

    window->openHistory(1);
    const QList<HistoryWindow*> opened = window->findChildren<HistoryWindow*>();
    ASSERT_EQ(opened.size(), 1);
    // The shares 2/3 and 0.9 are shown as 67% and 90%.
    EXPECT_EQ(opened[0]->sharesText(), "应答率：最近1小时 67%，最近24小时 90%");
    EXPECT_EQ(opened[0]->spanText(), "图中只有 quorbeld 公布的最近 4 次　红色刻度：无响应");
}

// Runs `inside` once the settings window is up, then closes it.
void withSettingsWindow(MainWindow& window, const std::function<void(QWidget&)>& inside) {
    // Posted before openSettings, so it runs from inside the modal dialog's event loop, where
    // activeModalWidget is the settings window.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        inside(*modal);
        // The dialog is closed by rejecting it, after any save that inside clicked.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
    window.openSettings();
}

TEST_F(ServiceViewTest, SavedSettingsGoToTheServicesFileAndItReadsThemAgain) {
    auto window = makeWindow();
    // Closing without saving neither asks for a reload nor creates config.ini.
    withSettingsWindow(*window, [](QWidget&) {});
    EXPECT_FALSE(service.waitForReload(100ms)) << "closed unsaved, yet the service was told";
    EXPECT_FALSE(std::filesystem::exists(directory / "config.ini"));

    // Clicking saveButton creates config.ini, and the service must then reload within 5s.
    withSettingsWindow(*window,
                       [](QWidget& settings) { testing::childNamed<QPushButton>(settings, "saveButton").click(); });
    EXPECT_TRUE(std::filesystem::exists(directory / "config.ini"));
    EXPECT_TRUE(service.waitForReload(5s)) << "the service was not told of the saved settings";
}

// ": > config.ini" while the service keeps its settings in force: the
// window opens on the defaults, and a save would write them over what the
// service keeps. It is refused, saying why; the file and the service are
// left alone.
TEST_F(ServiceViewTest, ASaveIsRefusedWhileTheServiceKeepsSettingsItsFileDoesNotHold) {
    // An emptied settings file, while the published state says the service keeps its earlier
    // settings because of that emptying.
    testing::writeFileBytes(directory / "config.ini", "");
    PublishedState state = monitoringState();
    const Reason emptied = Reason::at(ReasonKind::SettingsEmptied, (directory / "config.ini").string());
    state.settingsProblem = emptied;
    publish(state);
    auto window = makeWindow();
    withSettingsWindow(*window,
                       [](QWidget& settings) { testing::childNamed<QPushButton>(settings, "saveButton").click(); });
    // The save leaves the file empty, asks for no reload within 200ms, and shows exactly one
    // warning.
    EXPECT_EQ(testing::readFileBytes(directory / "config.ini"), "");
    EXPECT_FALSE(service.waitForReload(200ms)) << "nothing saved, yet the service was told";
    const std::vector<testing::DialogCall> warned = dialogs.callsOf(testing::DialogCall::Kind::Warn);
    ASSERT_EQ(warned.size(), 1u);
    // The expected reason is SettingsHeldInForce at the file, because of the emptying, and the
    // warning must match settingsNotSaved of its text exactly.
    const Reason held = Reason::at(ReasonKind::SettingsHeldInForce, (directory / "config.ini").string()).because(emptied);
    EXPECT_EQ(warned[0].text.toStdString(), presenter::texts::settingsNotSaved(presenter::texts::reasonText(held)));
}

}  // namespace
}  // namespace quorbel
