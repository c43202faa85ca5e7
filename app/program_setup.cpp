#include "app/program_setup.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/qt_translations.h"
#include "app/state_trace.h"
#include "app/stop_signals.h"
#include "connection/local_monitor.h"
#include "connection/service_view.h"
#include "connection/start_decision.h"
#include "coordinator/protection.h"
#include "coordinator/system_protection.h"
#include "hostdata/data_directory.h"
#include "hostdata/data_directory_lock.h"
#include "presenter/texts.h"
#include "service_client/service_process.h"
#include "shutdown/file_trust.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

namespace quorbel {

namespace texts = presenter::texts;
namespace {

// The job while the program runs, so that an end outside the event loop
// (exit() from a lost display connection, a fatal error) is logged too.
std::shared_ptr<Protection> runningProtection;
QtMessageHandler previousMessageHandler = nullptr;

void logUnexpectedExit() {
    if (runningProtection) runningProtection->stop("the program is exiting unexpectedly (was its display closed?)");
}

void logFatalMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && runningProtection) runningProtection->stop("fatal error: " + message.toStdString());
    if (previousMessageHandler) previousMessageHandler(type, context, message);
}

bool stateTraceWanted() {
#ifdef QUORBEL_TEST_TIMING
    return std::getenv("QUORBEL_TEST_STATE_TRACE") != nullptr;
#else
    return false;
#endif
}

// This program must not monitor: the operator is told why.
int refuse(const StartDecision& decision, EventLog& log, Dialogs& dialogs) {
    const std::string line = startLine(decision);
    log.error("Not monitoring: " + line);
    std::cerr << "quorbel: not monitoring: " << line << std::endl;
    // Nobody answers a message box in the end-to-end tests.
    if (stateTraceWanted()) return 1;
    dialogs.warn(nullptr, qtText(texts::mainWindowTitle()),
                 qtText(texts::anotherMonitorRunning(texts::reasonText(decision.reason))));
    return 1;
}

// Shows the main window over `services` until the operator ends the
// program; a `warning` is shown over it once it is up, while it monitors.
int runWindow(QApplication& application, MainWindowServices services, const QString& warning = {}) {
    Dialogs* dialogs = services.dialogs;
    auto window = std::make_unique<MainWindow>(std::move(services));
#ifdef QUORBEL_TEST_TIMING
    if (stateTraceWanted()) new StateTrace(*window, stdout);
#endif
    window->show();
    // Nobody answers a message box in the end-to-end tests.
    if (!warning.isEmpty() && dialogs && !stateTraceWanted()) {
        QTimer::singleShot(0, window.get(), [dialogs, shown = window.get(), warning] {
            dialogs->warn(shown, qtText(texts::mainWindowTitle()), warning);
        });
    }
    const int status = application.exec();
    window.reset();
    return status;
}

int runOwnMonitor(QApplication& application, const ProgramOptions& options,
                  const std::filesystem::path& dataDirectoryPath, const std::shared_ptr<EventLog>& log,
                  Dialogs& dialogs, const QString& warning) {
    auto settings = std::make_shared<SettingsStore>(dataDirectoryPath / kSettingsFileName);
    auto protection =
        buildSystemProtection(dataDirectoryPath / kHostListFileName, settings, log, options.shutdownCalls);
    runningProtection = protection;
    std::atexit(logUnexpectedExit);
    previousMessageHandler = qInstallMessageHandler(logFatalMessage);
    StopSignals stopSignals;

    // A file that cannot be read, or that others than root can change while
    // this program runs as root, is not obeyed: the operator is told why.
    Status obeyed = protection->monitor().loadSettings();
    if (obeyed) {
        if (std::optional<Status> refusal = whyNotObeyed(dataDirectoryPath / kHostListFileName, processFileTrust()))
            obeyed = *refusal;
    }
    if (!obeyed) {
        runningProtection.reset();
        log->error("Not monitoring: " + obeyed.message());
        std::cerr << "quorbel: not monitoring: " << obeyed.message() << std::endl;
        if (!stateTraceWanted())
            dialogs.warn(nullptr, qtText(texts::mainWindowTitle()),
                         qtText(texts::filesNotObeyed(texts::reasonText(obeyed.reason()))));
        return 1;
    }
    protection->monitor().loadHostList();
    protection->monitor().start();

    MainWindowServices services;
    services.connection = std::make_shared<LocalMonitor>(protection, settings);
    services.dialogs = &dialogs;
    services.shutdownCalls = options.shutdownCalls;
    const int status = runWindow(application, std::move(services), warning);
    const std::string& signalled = stopSignals.reason();
    protection->stop(signalled.empty() ? "the operator closed the program" : signalled);
    return status;
}

// Never a monitor of its own: the service goes on when the window closes.
int runServiceView(QApplication& application, const ProgramOptions& options,
                   const std::filesystem::path& dataDirectoryPath, EventLog& log, Dialogs& dialogs) {
    StopSignals stopSignals;
    MainWindowServices services;
    services.connection =
        std::make_shared<ServiceView>(options.stateDirectory, std::chrono::seconds(1),
                                      [dataDirectoryPath] { return quorbeldHoldingFiles(dataDirectoryPath); });
    services.dialogs = &dialogs;
    const int status = runWindow(application, std::move(services));
    const std::string& signalled = stopSignals.reason();
    log.info("Closed the view of quorbeld (" + (signalled.empty() ? std::string("by the operator") : signalled) +
             "); the service goes on");
    return status;
}

}  // namespace

int runProgram(QApplication& application, const ProgramOptions& options) {
    const std::filesystem::path programDirectoryPath = programDirectory();
    QDir::setCurrent(QString::fromStdString(programDirectoryPath.string()));
    const std::filesystem::path dataDirectoryPath = dataDirectory(programDirectoryPath);

    auto log = std::make_shared<SystemEventLog>();
    // Without it the message boxes' own buttons would read OK, Yes and No.
    static QtTranslations qtTranslations;
    if (!qtTranslations.install())
        log->record({LogPriority::Warning, "Qt's Chinese translation (qtbase_zh_CN.qm) is not in \"" +
                                               QtTranslations::defaultDirectory().toStdString() +
                                               "\"; the standard buttons and dialogs show English "
                                               "(install qt6-translations-l10n)"});
    QtDialogs dialogs;
    // Held until the program ends, past the monitor's stop; never taken
    // beside a running quorbeld.
    DataDirectoryLock lock;
    const StartDecision decision = decideStart(readServiceState(options.stateDirectory),
                                               [&] { return claimDataDirectory(lock, dataDirectoryPath); });
    const std::string line = startLine(decision);
    QString warning;
    switch (decision.mode) {
        case StartMode::AnotherMonitorRuns: return refuse(decision, *log, dialogs);
        case StartMode::ServiceView:
            log->info(line);
            std::cerr << "quorbel: " << line << std::endl;
            return runServiceView(application, options, dataDirectoryPath, *log, dialogs);
        case StartMode::OwnMonitorUnlocked:
            log->error(line);
            std::cerr << "quorbel: " << line << std::endl;
            warning = qtText(texts::monitoringWithoutLock(texts::reasonText(decision.reason)));
            return runOwnMonitor(application, options, dataDirectoryPath, log, dialogs, warning);
        case StartMode::OwnMonitor: break;
    }
    log->info(line);
    std::cerr << "quorbel: " << line << std::endl;
    return runOwnMonitor(application, options, dataDirectoryPath, log, dialogs, warning);
}

}  // namespace quorbel
