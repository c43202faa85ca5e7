#include "app/program_setup.h"

#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/state_trace.h"
#include "app/stop_signals.h"
#include "coordinator/protection.h"
#include "coordinator/system_protection.h"
#include "hostdata/data_directory.h"
#include "hostdata/data_directory_lock.h"
#include "ui/dialogs.h"
#include "ui/texts.h"

namespace quorbel {
namespace {

// The job while the program runs, so that an end outside the event loop
// (exit() from a lost display connection, a fatal error) is logged too.
std::shared_ptr<Protection> runningProtection;
QtMessageHandler previousMessageHandler = nullptr;

void logUnexpectedExit() {
    if (runningProtection)
        runningProtection->monitor().stop("the program is exiting unexpectedly (was its display closed?)");
}

void logFatalMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && runningProtection)
        runningProtection->monitor().stop("fatal error: " + message.toStdString());
    if (previousMessageHandler) previousMessageHandler(type, context, message);
}

// One monitor per set of files: a second would lose the first one's edits
// and, at a fire, run the task and ask for the power-off twice. False, with
// the operator told why, when this program must not monitor.
bool lockDataDirectory(DataDirectoryLock& lock, const std::filesystem::path& directory, EventLog& log,
                       Dialogs& dialogs) {
    const Status taken = lock.acquire(directory, "quorbel");
    if (taken) return true;
    log.error("Not monitoring: " + taken.message());
    std::cerr << "quorbel: not monitoring: " << taken.message() << std::endl;
#ifdef QUORBEL_TEST_TIMING
    // Nobody answers a message box in the end-to-end tests.
    if (std::getenv("QUORBEL_TEST_STATE_TRACE")) return false;
#endif
    const QString reason = QString::fromStdString(taken.message());
    dialogs.warn(nullptr, texts::mainWindowTitle(),
                 lock.heldElsewhere() ? texts::anotherMonitorRunning(reason) : texts::dataDirectoryNotLocked(reason));
    return false;
}

}  // namespace

int runProgram(QApplication& application, ShutdownCalls shutdownCalls) {
    const std::filesystem::path programDirectoryPath = programDirectory();
    QDir::setCurrent(QString::fromStdString(programDirectoryPath.string()));
    const std::filesystem::path dataDirectoryPath = dataDirectory(programDirectoryPath);

    auto log = std::make_shared<SystemEventLog>();
    QtDialogs dialogs;
    // Held until the program ends, past the monitor's stop.
    DataDirectoryLock lock;
    if (!lockDataDirectory(lock, dataDirectoryPath, *log, dialogs)) return 1;

    auto settings = std::make_shared<SettingsStore>(dataDirectoryPath / kSettingsFileName);
    auto protection = buildSystemProtection(dataDirectoryPath / kHostListFileName, settings, log, shutdownCalls);
    runningProtection = protection;
    std::atexit(logUnexpectedExit);
    previousMessageHandler = qInstallMessageHandler(logFatalMessage);
    StopSignals stopSignals;

    protection->monitor().loadHostList();
    protection->monitor().start();

    MainWindowServices services;
    services.protection = protection;
    services.settings = settings;
    services.dialogs = &dialogs;
    auto window = std::make_unique<MainWindow>(std::move(services));
#ifdef QUORBEL_TEST_TIMING
    if (std::getenv("QUORBEL_TEST_STATE_TRACE")) new StateTrace(*window, stdout);
#endif
    window->show();
    const int status = application.exec();
    window.reset();
    const std::string& signalled = stopSignals.reason();
    protection->monitor().stop(signalled.empty() ? "the operator closed the program" : signalled);
    return status;
}

}  // namespace quorbel
