#include "app/program_setup.h"

#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/state_trace.h"
#include "app/stop_signals.h"
#include "coordinator/protection.h"
#include "hostdata/data_directory.h"
#include "monitor/echo_probe.h"
#include "monitor/probe_schedule.h"
#include "shutdown/command_line_task_runner.h"
#include "shutdown/owned_shutdown_sequence.h"
#include "shutdown/systemd_shutdown_backend.h"

namespace quorbel {
namespace {

// The real backend and the power switch it cuts the power with.
std::shared_ptr<ShutdownBackend> systemShutdownBackend() {
    struct Owner {
        RebootPowerSwitch powerSwitch;
        SystemdShutdownBackend backend{BusAddress::systemBus(), powerSwitch};
    };
    auto owner = std::make_shared<Owner>();
    return std::shared_ptr<ShutdownBackend>(owner, &owner->backend);
}

#ifdef QUORBEL_TEST_TIMING
// Test builds only: the end-to-end tests shorten the period and timeout.
int testTiming(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}
#endif

void applyTestTiming(MonitorParts& parts) {
#ifdef QUORBEL_TEST_TIMING
    parts.period = std::chrono::milliseconds(testTiming("QUORBEL_TEST_PERIOD_MS", 15000));
    parts.timing.timeoutMs = testTiming("QUORBEL_TEST_TIMEOUT_MS", 0);
#else
    (void)parts;
#endif
}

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

std::shared_ptr<Protection> buildProtection(const std::filesystem::path& dataDirectoryPath,
                                            const std::shared_ptr<SettingsStore>& settings,
                                            const std::shared_ptr<EventLog>& log) {
    MonitorParts parts;
    parts.prober = std::make_shared<SystemEchoProber>();
    parts.schedule = std::make_shared<SteadyProbeSchedule>();
    parts.hostList = std::make_shared<HostListStore>(dataDirectoryPath / kHostListFileName);
    parts.settings = [settings] { return settings->load(); };
    parts.log = log;
    applyTestTiming(parts);
    auto sequence = makeShutdownSequence({settings, std::make_shared<CommandLineTaskRunner>(), systemShutdownBackend(),
                                          std::make_shared<SystemWallClock>(), log});
    return std::make_shared<Protection>(std::move(parts), std::move(sequence));
}

}  // namespace

int runProgram(QApplication& application) {
    const std::filesystem::path programDirectoryPath = programDirectory();
    QDir::setCurrent(QString::fromStdString(programDirectoryPath.string()));
    const std::filesystem::path dataDirectoryPath = dataDirectory(programDirectoryPath);

    auto settings = std::make_shared<SettingsStore>(dataDirectoryPath / kSettingsFileName);
    auto log = std::make_shared<SystemEventLog>();
    auto protection = buildProtection(dataDirectoryPath, settings, log);
    runningProtection = protection;
    std::atexit(logUnexpectedExit);
    previousMessageHandler = qInstallMessageHandler(logFatalMessage);
    StopSignals stopSignals;

    protection->monitor().loadHostList();
    protection->monitor().start();

    QtDialogs dialogs;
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
