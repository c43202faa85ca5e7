#include "app/main_window.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <thread>

#include "app/history_window.h"
#include "connection/local_monitor.h"
#include "coordinator/protection.h"
#include "hostdata/host_list_file.h"
#include "presenter/texts.h"
#include "shutdown/owned_shutdown_sequence.h"
#include "tests/support/fake_prober.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/manual_probe_schedule.h"
#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"
#include "tests/ui/support/qt_application.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "ui/qt_text.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::DialogCall;
using testing::FakeProber;
using testing::RecordingShutdownBackend;
using testing::ScriptedDialogs;
using testing::TemporaryDirectory;

// Two hosts as a previous run left them, with probe results in the file.
std::string fixtureHostList() {
    HostTable table;
    for (const auto& [name, address] : {std::pair{"网关", "127.0.0.1"}, std::pair{"db", "127.0.0.2"}}) {
        const int row = table.appendRow(name, RowState::Answered);
        table.setCellText(row, AddressColumn, address);
        table.updateRow(*table.rowId(row), [](HostRow& values) {
            values.response = ProbeResponse::answered(3);
            values.failureCount = 4;
        });
    }
    return encodeHostList(table.snapshot());
}

// What the prober reports where this machine grants no ICMP socket.
Reason icmpSocketsRefused() {
    Reason reason = Reason::of(ReasonKind::IcmpSocketsNeedPermission);
    reason.other = "ICMP";
    reason.because(Reason::system(errnoError(EACCES))).because(Reason::system(errnoError(EPERM)));
    return reason;
}

ino_t inodeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The notices the window showed, in order.
class RecordingNotices : public Notices {
public:
    void show(const Notice& notice) override { shown.push_back(notice); }
    std::vector<Notice> shown;
};

// Runs `inside` once the modal window opened by `open` is up, then closes it.
// Returns the title of the window that was modal, or empty when none was.
QString titleOfModalOpenedBy(const std::function<void()>& open, const std::function<void(QWidget&)>& inside = {}) {
    QString title;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        title = modal->windowTitle();
        if (inside) inside(*modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
    open();
    return title;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureQtApplication();
        testing::writeFileBytes(hostListPath(), fixtureHostList());
        settings = std::make_shared<SettingsStore>(directory / "config.ini");
        // Hosts count from the first round: the tests' silent hosts never answered.
        testing::writeFileBytes(directory / "config.ini", "[config]\nstartGrace=0\n");
    }

    std::filesystem::path hostListPath() const { return directory / "db.kdb"; }

    // The job as the program builds it, from fakes; loaded and started.
    std::shared_ptr<Protection> makeProtection() {
        MonitorParts parts;
        parts.prober = prober;
        parts.schedule = schedule;
        parts.hostList = std::make_shared<HostListStore>(hostListPath());
        parts.settings = std::make_shared<SettingsInForce>(settings, log);
        parts.log = log;
        auto job = std::make_shared<Protection>(
            std::move(parts),
            makeShutdownSequence({settings, tasks, backend, std::make_shared<testing::FixedWallClock>(), log}));
        job->monitor().loadHostList();
        job->monitor().start();
        return job;
    }

    std::unique_ptr<MainWindow> makeWindow() {
        protection = makeProtection();
        MainWindowServices services;
        services.connection = std::make_shared<LocalMonitor>(protection, settings);
        services.dialogs = &dialogs;
        services.shutdownCalls = shutdownCalls;
        services.trayAvailable = [this] { return trayAvailable; };
        services.notices = notices;
        return std::make_unique<MainWindow>(std::move(services));
    }

    Monitor& monitor() { return protection->monitor(); }
    std::vector<IdentifiedRow> rows() { return monitor().rows(); }

    // Lets queued changes and news reach the window.
    static void settle() { QCoreApplication::processEvents(); }

    void waitForRound(MainWindow&) {
        ASSERT_TRUE(monitor().waitUntilIdle(5s));
        settle();
        // The tray's update follows the round's changes.
        settle();
    }

    void refreshRound(MainWindow& window) {
        window.toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
        waitForRound(window);
    }

    // The shutdown sequence runs on a thread of its own; its news reaches
    // the window through the event loop.
    static bool waitUntil(const std::function<bool()>& condition) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            settle();
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }

    QString shownText(MainWindow& window, int row, int column) {
        auto* view = window.findChild<QTableView*>("listView");
        return view->model()->index(row, column).data().toString();
    }

    TemporaryDirectory directory;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<FakeProber> prober = std::make_shared<FakeProber>();
    std::shared_ptr<testing::ManualProbeSchedule> schedule = std::make_shared<testing::ManualProbeSchedule>();
    std::shared_ptr<Protection> protection;
    std::shared_ptr<testing::FakeTaskRunner> tasks = std::make_shared<testing::FakeTaskRunner>();
    std::shared_ptr<RecordingShutdownBackend> backend = std::make_shared<RecordingShutdownBackend>();
    std::shared_ptr<testing::RecordingEventLog> log = std::make_shared<testing::RecordingEventLog>();
    ScriptedDialogs dialogs;
    std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
    bool trayAvailable = true;
    ShutdownCalls shutdownCalls = ShutdownCalls::Made;
};

TEST_F(MainWindowTest, StartsWithSavedHostsNotYetProbedAndTheTimerRunning) {
    auto window = makeWindow();
    auto* view = window->findChild<QTableView*>("listView");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->model()->rowCount(), 2);
    EXPECT_EQ(shownText(*window, 0, NameColumn), "网关");
    EXPECT_EQ(shownText(*window, 1, AddressColumn), "127.0.0.2");
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(shownText(*window, row, ResponseColumn), "");
        EXPECT_EQ(shownText(*window, row, FailureCountColumn), "");
        EXPECT_EQ(rows()[static_cast<std::size_t>(row)].row.state, RowState::NotProbed);
        EXPECT_FALSE(view->model()->index(row, NameColumn).data(Qt::DecorationRole).isNull());
    }
    EXPECT_EQ(window->windowTitle(), "Ostrane v2.1");
    EXPECT_TRUE(monitor().timedRoundsRunning());
    EXPECT_EQ(schedule->period(), 15000ms);
    EXPECT_EQ(view->model()->headerData(3, Qt::Horizontal).toString(), "无响应计数");
}

TEST_F(MainWindowTest, RefreshProbesEveryHostAndTheListShowsTheResults) {
    prober->answer("127.0.0.1", 5);
    auto window = makeWindow();
    window->toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
    waitForRound(*window);
    EXPECT_EQ(shownText(*window, 0, ResponseColumn), "5ms");
    EXPECT_EQ(shownText(*window, 1, ResponseColumn), "-");
    EXPECT_EQ(shownText(*window, 1, FailureCountColumn), "1");
}

TEST_F(MainWindowTest, ToolbarOpensEachSecondaryWindowModally) {
    auto window = makeWindow();
    const std::vector<std::pair<ToolbarAction, QString>> cases = {
        {ToolbarAction::Add, qtText(presenter::texts::addHostTitle())},
        {ToolbarAction::Settings, qtText(presenter::texts::settingsTitle())},
        {ToolbarAction::Help, qtText(presenter::texts::helpTitle())},
    };
    for (const auto& [action, title] : cases) {
        EXPECT_EQ(titleOfModalOpenedBy([&] { window->toolbarClicked(static_cast<int>(action)); }), title);
    }
    // Closing them left the host list alone.
    EXPECT_EQ(testing::readFileBytes(hostListPath()), fixtureHostList());
}

TEST_F(MainWindowTest, OpeningAnOpenWindowAgainOnlyActivatesIt) {
    auto window = makeWindow();
    int settingsWindows = -1;
    const QString title = titleOfModalOpenedBy([&] { window->openSettings(); },
                                               [&](QWidget&) {
                                                   window->openSettings();  // from the tray menu
                                                   settingsWindows = window->findChildren<QDialog*>().size();
                                               });
    EXPECT_EQ(title, qtText(presenter::texts::settingsTitle()));
    EXPECT_EQ(settingsWindows, 1);
}

TEST_F(MainWindowTest, DeleteRemovesTheSelectedHostAndSavesTheList) {
    auto window = makeWindow();
    auto* view = window->findChild<QTableView*>("listView");
    view->selectRow(0);
    window->toolbarClicked(static_cast<int>(ToolbarAction::Delete));
    settle();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].row.name, "db");
    HostTable reloaded;
    applyHostList(reloaded, decodeHostList(testing::readFileBytes(hostListPath())));
    ASSERT_EQ(reloaded.rowCount(), 1);
    EXPECT_EQ(reloaded.cellText(0, NameColumn), "db");
}

TEST_F(MainWindowTest, DeleteWithNothingSelectedRewritesTheListUnchanged) {
    // The list as loaded: probe results cleared.
    auto window = makeWindow();
    const std::string loaded = encodeHostList(rows());
    const ino_t before = inodeOf(hostListPath());
    window->toolbarClicked(static_cast<int>(ToolbarAction::Delete));
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(testing::readFileBytes(hostListPath()), loaded);
    EXPECT_NE(inodeOf(hostListPath()), before) << "the file was not rewritten";
}

TEST_F(MainWindowTest, FailedSaveAfterDeleteIsToldToTheOperator) {
    auto window = makeWindow();
    // A directory where the file should be: the save cannot replace it.
    std::filesystem::remove(hostListPath());
    std::filesystem::create_directory(hostListPath());
    testing::writeFileBytes(hostListPath() / "keep", "x");
    window->toolbarClicked(static_cast<int>(ToolbarAction::Delete));
    const auto warnings = dialogs.callsOf(DialogCall::Kind::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.contains("db.kdb")) << warnings[0].text.toStdString();
}

TEST_F(MainWindowTest, AZeroFilledHostListLoadsNoHostAndTheOperatorIsTold) {
    testing::writeFileBytes(hostListPath(), std::string(4096, '\0'));
    settings->write(settings::kShutdownBy, "any");
    auto window = makeWindow();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(window->statusText().startsWith(qtText(presenter::texts::hostListDamaged(""))))
        << window->statusText().toStdString();
    EXPECT_TRUE(window->statusText().contains("在第 0 字节处损坏")) << window->statusText().toStdString();
    EXPECT_TRUE(log->contains(testing::RecordingEventLog::Level::Error, "at byte 0"));
    window->toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
    waitForRound(*window);
    EXPECT_TRUE(backend->calls().empty());
}

TEST_F(MainWindowTest, TheDamagedListsNoticeIsReadableWholeAndGoesOnceTheListIsSaved) {
    testing::writeFileBytes(hostListPath(), std::string(4096, '\0'));
    auto window = makeWindow();
    auto* label = window->findChild<QLabel*>("statusLabel");
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(window->statusText().contains("第 0 字节")) << window->statusText().toStdString();
    EXPECT_EQ(label->toolTip(), window->statusText());
    // Nothing selected: the delete writes the list whole again.
    window->toolbarClicked(static_cast<int>(ToolbarAction::Delete));
    EXPECT_EQ(window->statusText(), QString());
    EXPECT_EQ(label->toolTip(), QString());
}

TEST_F(MainWindowTest, AHostListThatCannotBeReadIsNeverWrittenOver) {
    std::filesystem::remove(hostListPath());
    std::filesystem::create_directory(hostListPath());
    testing::writeFileBytes(hostListPath() / "keep", "x");
    auto window = makeWindow();
    EXPECT_TRUE(window->statusText().startsWith(qtText(presenter::texts::hostListUnreadable(""))))
        << window->statusText().toStdString();
    EXPECT_TRUE(log->contains(testing::RecordingEventLog::Level::Error, "Cannot read"));
    // The change stays in memory, and the operator hears why it was not saved.
    EXPECT_FALSE(monitor().addHost("new", "127.0.0.9").saved.ok());
    settle();
    auto* view = window->findChild<QTableView*>("listView");
    view->selectRow(0);
    window->toolbarClicked(static_cast<int>(ToolbarAction::Delete));
    EXPECT_TRUE(rows().empty());
    const auto warnings = dialogs.callsOf(DialogCall::Kind::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.contains("启动时无法读取它")) << warnings[0].text.toStdString();
    EXPECT_EQ(testing::readFileBytes(hostListPath() / "keep"), "x");
}

TEST_F(MainWindowTest, AnAddedHostWhoseSaveFailsIsToldOnce) {
    std::filesystem::remove(hostListPath());
    std::filesystem::create_directory(hostListPath());
    auto window = makeWindow();
    dialogs.clearCalls();
    titleOfModalOpenedBy([&] { window->toolbarClicked(static_cast<int>(ToolbarAction::Add)); },
                         [](QWidget& addWindow) {
                             addWindow.findChild<QLineEdit*>("hostNameEdit")->setText("网关");
                             addWindow.findChild<QPushButton*>("confirmButton")->click();
                         });
    settle();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].row.name, "网关");
    const auto warnings = dialogs.callsOf(DialogCall::Kind::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].caption, qtText(presenter::texts::hostListSaveCaption()));
}

// The row of a host whose save failed says so, by its identity, until the
// whole list is saved again.
TEST_F(MainWindowTest, AnAddedHostWhoseSaveFailedIsMarkedUntilTheListIsSaved) {
    auto window = makeWindow();
    ASSERT_EQ(rows().size(), 2u);
    // A folder in the file's place: every save fails until it goes.
    std::filesystem::rename(hostListPath(), directory / "saved.kdb");
    std::filesystem::create_directory(hostListPath());
    testing::writeFileBytes(hostListPath() / "keep", "x");
    titleOfModalOpenedBy([&] { window->toolbarClicked(static_cast<int>(ToolbarAction::Add)); },
                         [](QWidget& addWindow) {
                             addWindow.findChild<QLineEdit*>("hostNameEdit")->setText("新主机");
                             addWindow.findChild<QPushButton*>("confirmButton")->click();
                         });
    settle();
    ASSERT_EQ(rows().size(), 3u);
    const QString marked = qtText(presenter::texts::notSavedMark()) + "新主机";
    EXPECT_EQ(shownText(*window, 2, NameColumn), marked);
    EXPECT_EQ(shownText(*window, 0, NameColumn), "网关");

    // Deleting another row (its save fails too) leaves the mark on the same host.
    auto* view = window->findChild<QTableView*>("listView");
    view->selectRow(0);
    window->toolbarClicked(static_cast<int>(ToolbarAction::Delete));
    settle();
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(shownText(*window, 1, NameColumn), marked);
    EXPECT_NE(shownText(*window, 0, NameColumn), marked);

    // Nothing selected: the delete writes the whole list, and the mark goes.
    std::filesystem::remove_all(hostListPath());
    std::filesystem::rename(directory / "saved.kdb", hostListPath());
    view->clearSelection();
    window->toolbarClicked(static_cast<int>(ToolbarAction::Delete));
    settle();
    EXPECT_EQ(shownText(*window, 1, NameColumn), "新主机");
    EXPECT_EQ(dialogs.callsOf(DialogCall::Kind::Warn).size(), 2u);
}

TEST_F(MainWindowTest, ARowWithoutAProbeableAddressIsShownButNeverProbed) {
    testing::writeHosts(hostListPath(),
                        {{"cut", "127.0.0."}, {"named", "gateway"}, {"empty", ""}, {"good", "127.0.0.1"}});
    // All hosts, limit 1: the good host alone missing meets the rule, as
    // rows that are never probed take no part.
    settings->write(settings::kShutdownBy, "all");
    auto window = makeWindow();
    window->toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
    waitForRound(*window);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(shownText(*window, row, ResponseColumn), qtText(presenter::texts::addressNotProbed())) << row;
        EXPECT_EQ(shownText(*window, row, FailureCountColumn), "") << row;
        EXPECT_EQ(prober->probesOf(rows()[static_cast<std::size_t>(row)].row.address), 0) << row;
    }
    EXPECT_EQ(shownText(*window, 3, FailureCountColumn), "1");
    EXPECT_TRUE(waitUntil([&] { return backend->calls().size() == 1u; }));
}

TEST_F(MainWindowTest, CloseAsksAndNoKeepsTheProgramProbing) {
    auto window = makeWindow();
    ASSERT_TRUE(testing::showActive(*window));
    dialogs.scriptYesNo(false);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(monitor().timedRoundsRunning());
    const auto questions = dialogs.callsOf(DialogCall::Kind::AskYesNo);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].caption, "关闭");
    EXPECT_EQ(questions[0].text, "你确定要关闭此程序吗?");

    // Esc asks the same question.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(dialogs.callsOf(DialogCall::Kind::AskYesNo).size(), 2u);
    EXPECT_TRUE(window->isVisible());

    dialogs.scriptYesNo(true);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, TrayExitAsksFirst) {
    auto window = makeWindow();
    window->show();
    dialogs.scriptYesNo(false);
    window->exitFromTray();
    EXPECT_TRUE(window->isVisible());
    dialogs.scriptYesNo(true);
    window->exitFromTray();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(dialogs.callsOf(DialogCall::Kind::AskYesNo).size(), 2u);
}

TEST_F(MainWindowTest, HideLeavesTheTrayIconAndATrayClickBringsTheWindowBack) {
    auto window = makeWindow();
    window->show();
    window->toolbarClicked(static_cast<int>(ToolbarAction::Hide));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->trayIcon().isVisible());
    window->trayActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, WithoutANotificationAreaHideMinimisesInstead) {
    trayAvailable = false;
    auto window = makeWindow();
    window->show();
    window->toolbarClicked(static_cast<int>(ToolbarAction::Hide));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
}

TEST_F(MainWindowTest, LocalProbeFailureIsShownAndCountsNothing) {
    prober->setResult("127.0.0.1", ProbeResult{-1, icmpSocketsRefused()});
    prober->setResult("127.0.0.2", ProbeResult{-1, icmpSocketsRefused()});
    auto window = makeWindow();
    window->toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
    waitForRound(*window);
    settle();
    // The window words it in Chinese, the log in English.
    EXPECT_TRUE(window->statusText().contains(QString::fromStdString(
        presenter::texts::probingImpossible(presenter::texts::reasonText(icmpSocketsRefused())))))
        << window->statusText().toStdString();
    EXPECT_EQ(shownText(*window, 0, FailureCountColumn), "");
    EXPECT_TRUE(backend->records().empty());
    int logged = 0;
    for (const auto& entry : log->entries())
        logged += entry.message.find(icmpSocketsRefused().english()) != std::string::npos;
    EXPECT_EQ(logged, 1);
}

TEST_F(MainWindowTest, FiredTriggerStopsTheTimerShowsWhyAndItsShutdownIsNotHeldUp) {
    ASSERT_TRUE(settings->write("shutdownType", "1").ok());
    prober->answer("127.0.0.1", 1);
    auto window = makeWindow();
    window->show();
    window->toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
    waitForRound(*window);
    EXPECT_TRUE(waitUntil([&] { return window->statusText().contains("方式1"); }))
        << window->statusText().toStdString();

    EXPECT_FALSE(monitor().timedRoundsRunning());
    ASSERT_EQ(backend->calls(), std::vector{RecordingShutdownBackend::Call::SchedulePowerOff});
    EXPECT_EQ(shownText(*window, 0, FailureCountColumn), "");
    EXPECT_EQ(shownText(*window, 1, FailureCountColumn), "1");

    // The program's own shutdown closes it without the question.
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(dialogs.callsOf(DialogCall::Kind::AskYesNo).empty());
}

TEST_F(MainWindowTest, ADryRunSaysSoFromTheStartAndAfterItsShutdownWasOnlyLogged) {
    ASSERT_TRUE(settings->write("shutdownType", "1").ok());
    shutdownCalls = ShutdownCalls::DryRun;
    auto window = makeWindow();
    window->show();
    EXPECT_EQ(window->windowTitle(), "Ostrane v2.1（演练）");
    window->toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
    waitForRound(*window);
    EXPECT_TRUE(waitUntil([&] { return window->statusText() == "演练：已触发关机（方式1），未向系统发出任何请求"; }))
        << window->statusText().toStdString();
    // Nothing shuts down and nothing probes.
    EXPECT_EQ(window->trayState(), pictures::TrayState::NotProbing);
    // The machine stays up, so closing still asks.
    dialogs.scriptYesNo(false);
    EXPECT_FALSE(window->close());
}

TEST_F(MainWindowTest, FailedShutdownIsShownAndCloseStillAsks) {
    backend->setResult(Status::failure("Access denied"));
    auto window = makeWindow();
    window->show();
    window->toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
    waitForRound(*window);
    // Monitoring goes on: the machine is still up.
    EXPECT_TRUE(waitUntil([&] {
        return window->statusText().startsWith(qtText(presenter::texts::monitoringResumed("")));
    })) << window->statusText().toStdString();
    EXPECT_TRUE(window->statusText().contains("Access denied")) << window->statusText().toStdString();
    EXPECT_TRUE(monitor().timedRoundsRunning());
    dialogs.scriptYesNo(false);
    EXPECT_FALSE(window->close());
}

TEST_F(MainWindowTest, ATaskThatDidNotStartIsShownWithTheShutdown) {
    ASSERT_TRUE(settings->write("run", "on").ok());
    ASSERT_TRUE(settings->write("path", "backup --now").ok());
    tasks->setResult({TaskResult::Kind::NotStarted, ENOENT, Reason::englishOnly("program \"backup\" not found in PATH")});
    auto window = makeWindow();
    window->show();
    window->toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
    waitForRound(*window);
    const QString expected = qtText(presenter::texts::taskNotStarted("program \"backup\" not found in PATH",
                                                                     presenter::texts::shutdownRequested(1)));
    EXPECT_TRUE(waitUntil([&] { return window->statusText() == expected; })) << window->statusText().toStdString();
    // The shutdown was still asked for.
    EXPECT_EQ(backend->calls(), std::vector{RecordingShutdownBackend::Call::SchedulePowerOff});
}

TEST_F(MainWindowTest, TheTrayNamesTheMissingHostAndHowFarTheTriggerIs) {
    ASSERT_TRUE(settings->write(settings::kCount, "3").ok());
    prober->answer("127.0.0.1", 5);
    auto window = makeWindow();
    EXPECT_EQ(window->trayState(), pictures::TrayState::AllAnswering);
    EXPECT_EQ(window->trayIcon().toolTip(), "Quorbel\n任意主机 0/3");

    refreshRound(*window);
    refreshRound(*window);
    EXPECT_EQ(window->trayState(), pictures::TrayState::SomeMissing);
    EXPECT_EQ(window->trayIcon().toolTip(), "Quorbel\n无响应（1）：db\n任意主机 2/3");
    EXPECT_EQ(window->trayIcon().icon().pixmap(24, 24).toImage(),
              pictures::trayIcon(pictures::TrayState::SomeMissing).pixmap(24, 24).toImage());

    // Counted misses stay; the host answers again, so it is named only for
    // its last hour: one round of three answered.
    prober->answer("127.0.0.2", 7);
    refreshRound(*window);
    EXPECT_EQ(window->trayState(), pictures::TrayState::AllAnswering);
    EXPECT_EQ(window->trayIcon().toolTip(), "Quorbel\n最近1小时有过无响应（1）：db 33%\n任意主机 2/3");
}

TEST_F(MainWindowTest, AHostThatStopsAnsweringAndAnswersAgainIsNoticedOnceEachWay) {
    ASSERT_TRUE(settings->write(settings::kCount, "10").ok());
    prober->answer("127.0.0.1", 5);
    prober->answer("127.0.0.2", 6);
    auto window = makeWindow();
    refreshRound(*window);
    EXPECT_TRUE(notices->shown.empty()) << "first answers are no news";

    prober->setResult("127.0.0.2", ProbeResult{-1, {}});
    refreshRound(*window);
    refreshRound(*window);
    ASSERT_EQ(notices->shown.size(), 1u);
    EXPECT_EQ(notices->shown[0], (Notice{Notice::Kind::Warning, "主机无响应", "db（127.0.0.2）停止响应"}));

    prober->answer("127.0.0.2", 6);
    refreshRound(*window);
    ASSERT_EQ(notices->shown.size(), 2u);
    EXPECT_EQ(notices->shown[1], (Notice{Notice::Kind::Information, "主机恢复响应", "db（127.0.0.2）恢复响应"}));
}

TEST_F(MainWindowTest, ABurstsTurnsAreNoticedTogetherOnceItsLastAnswerIsIn) {
    ASSERT_TRUE(settings->write(settings::kCount, "10").ok());
    prober->answer("127.0.0.1", 5);
    prober->answer("127.0.0.2", 6);
    auto window = makeWindow();
    refreshRound(*window);
    ASSERT_TRUE(notices->shown.empty());

    // The gateway's miss is in and shown in the list; the database's echo is
    // still out, so the burst has not ended.
    prober->setResult("127.0.0.1", ProbeResult{-1, {}});
    prober->setResult("127.0.0.2", ProbeResult{-1, {}});
    prober->hold("127.0.0.2");
    window->toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
    prober->waitForProbes("127.0.0.2", 2);
    ASSERT_TRUE(waitUntil([&] { return shownText(*window, 0, FailureCountColumn) == "1"; }));
    for (int look = 0; look < 3; ++look) {
        std::this_thread::sleep_for(200ms);
        settle();
    }
    EXPECT_TRUE(notices->shown.empty()) << "noticed before the burst ended";
    EXPECT_EQ(window->trayState(), pictures::TrayState::AllAnswering);

    prober->release("127.0.0.2");
    waitForRound(*window);
    ASSERT_EQ(notices->shown.size(), 1u);
    EXPECT_EQ(notices->shown[0].kind, Notice::Kind::Warning);
    EXPECT_EQ(window->trayState(), pictures::TrayState::SomeMissing);
}

TEST_F(MainWindowTest, ManyHostsGoingDownAtOnceMakeOneNotice) {
    std::vector<std::pair<std::string, std::string>> hosts;
    for (int index = 1; index <= 12; ++index)
        hosts.emplace_back("h" + std::to_string(index), "127.0.1." + std::to_string(index));
    testing::writeHosts(hostListPath(), hosts);
    ASSERT_TRUE(settings->write(settings::kCount, "10").ok());
    for (const auto& [name, address] : hosts) prober->answer(address, 3);
    auto window = makeWindow();
    refreshRound(*window);

    for (const auto& [name, address] : hosts) prober->setResult(address, ProbeResult{-1, {}});
    refreshRound(*window);
    ASSERT_EQ(notices->shown.size(), 1u);
    EXPECT_EQ(notices->shown[0].text, "12 台主机停止响应：h1、h2、h3…");
    EXPECT_TRUE(window->trayIcon().toolTip().contains("无响应（12）：h1、h2、h3…"))
        << window->trayIcon().toolTip().toStdString();
}

TEST_F(MainWindowTest, TheFireIsNoticedWithTheTaskAndTheMethodAboutToRun) {
    ASSERT_TRUE(settings->write(settings::kShutdownType, "3").ok());
    ASSERT_TRUE(settings->write(settings::kRun, "on").ok());
    ASSERT_TRUE(settings->write(settings::kPath, "backup --now").ok());
    prober->answer("127.0.0.1", 5);
    prober->answer("127.0.0.2", 6);
    auto window = makeWindow();
    refreshRound(*window);

    prober->setResult("127.0.0.2", ProbeResult{-1, {}});
    refreshRound(*window);
    ASSERT_TRUE(waitUntil([&] { return !backend->calls().empty(); }));
    settle();
    // The fire's notice names the host: no second one for it stopping.
    ASSERT_EQ(notices->shown.size(), 1u);
    EXPECT_EQ(notices->shown[0].kind, Notice::Kind::Critical);
    EXPECT_EQ(notices->shown[0].title, "已触发关机");
    EXPECT_EQ(notices->shown[0].text,
              "db（127.0.0.2）无响应1次，触发条件：任意主机，无响应计数 1\n关机前执行：backup --now\n关机方式：强制1");
    EXPECT_EQ(window->trayState(), pictures::TrayState::ShutdownUnderway);
    EXPECT_TRUE(window->trayIcon().toolTip().contains("正在关机")) << window->trayIcon().toolTip().toStdString();
}

TEST_F(MainWindowTest, TheTrayShowsProbingImpossibleUntilAProbeGoesOutAgain) {
    prober->setResult("127.0.0.1", ProbeResult{-1, icmpSocketsRefused()});
    prober->setResult("127.0.0.2", ProbeResult{-1, icmpSocketsRefused()});
    auto window = makeWindow();
    refreshRound(*window);
    EXPECT_TRUE(waitUntil([&] { return window->trayState() == pictures::TrayState::NotProbing; }));
    EXPECT_TRUE(window->trayIcon().toolTip().contains("本机无法发送探测"))
        << window->trayIcon().toolTip().toStdString();

    prober->answer("127.0.0.1", 5);
    prober->answer("127.0.0.2", 5);
    refreshRound(*window);
    EXPECT_TRUE(waitUntil([&] { return window->trayState() == pictures::TrayState::AllAnswering; }));
    EXPECT_TRUE(notices->shown.empty());
}

TEST_F(MainWindowTest, DoubleClickingAHostOpensItsHistoryOnce) {
    ASSERT_TRUE(settings->write(settings::kCount, "10").ok());
    prober->answer("127.0.0.1", 5);
    prober->answer("127.0.0.2", 6);
    auto window = makeWindow();
    ASSERT_TRUE(testing::showActive(*window));
    refreshRound(*window);
    prober->setResult("127.0.0.2", ProbeResult{-1, {}});
    refreshRound(*window);
    prober->answer("127.0.0.2", 9);
    refreshRound(*window);

    auto* view = window->findChild<QTableView*>("listView");
    const QPoint dbRow = view->visualRect(view->model()->index(1, NameColumn)).center();
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, dbRow);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, dbRow);
    const QList<HistoryWindow*> opened = window->findChildren<HistoryWindow*>();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0]->windowTitle(), "db（127.0.0.2）响应历史");
    EXPECT_TRUE(opened[0]->isVisible());
    EXPECT_FALSE(opened[0]->isModal()) << "the list stays usable beside it";
    // Answered, missed, answered.
    EXPECT_EQ(opened[0]->sharesText(), "应答率：最近1小时 67%，最近24小时 67%");

    window->openHistory(0);
    EXPECT_EQ(window->findChildren<HistoryWindow*>().size(), 2);
}

// "等待首次应答" and "地址无效，不探测" were cut in their columns: every
// word the program puts in a fixed column fits it, in the list's own font.
TEST_F(MainWindowTest, TheListsOwnWordsFitTheirColumns) {
    auto window = makeWindow();
    auto* view = window->findChild<QTableView*>("listView");
    const QFontMetrics metrics(view->font());
    // The cell's text margins, as the style draws them, and the grid's line.
    const int margins =
        2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + (view->showGrid() ? 1 : 0);
    const std::vector<std::pair<int, std::string_view>> cells{
        {ResponseColumn, presenter::texts::addressNotProbed()},
        {FailureCountColumn, presenter::texts::waitingForFirstAnswer()},
    };
    for (const auto& [column, text] : cells) {
        const QString shown = qtText(text);
        EXPECT_LE(metrics.horizontalAdvance(shown) + margins, view->columnWidth(column))
            << text << " is cut in its column of " << view->columnWidth(column) << " pixels";
    }
}

TEST_F(MainWindowTest, WorkersStillProbingWhenTheWindowGoesFinishSafely) {
    prober->answer("127.0.0.1", 1);
    prober->hold("127.0.0.2");
    auto window = makeWindow();
    window->toolbarClicked(static_cast<int>(ToolbarAction::Refresh));
    prober->waitForProbes("127.0.0.2", 1);
    window.reset();
    prober->release("127.0.0.2");
    // The worker records its miss and runs the trigger after the window is gone.
    for (int attempt = 0; attempt < 500 && backend->records().empty(); ++attempt) std::this_thread::sleep_for(10ms);
    settle();
    EXPECT_EQ(backend->records().size(), 1u);
}

}  // namespace
}  // namespace quorbel
