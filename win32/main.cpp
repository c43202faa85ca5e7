// The system headers below need <windows.h> first.
#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/console_text_windows.h"
#include "common/event_log.h"
#include "common/long_options.h"
#include "common/utf8_path.h"
#include "connection/local_monitor.h"
#include "connection/service_view.h"
#include "connection/start_decision.h"
#include "coordinator/system_protection.h"
#include "hostdata/data_directory.h"
#include "hostdata/data_directory_lock.h"
#include "presenter/texts.h"
#include "service_client/service_directory.h"
#include "service_client/service_state_read.h"
#include "win32/main_window.h"
#include "win32/secondary_window.h"

namespace quorbel::win32 {
namespace {

namespace texts = presenter::texts;

// The command line's choices.
struct ProgramOptions {
    // A dry run logs the shutdown request instead of making it.
    ShutdownCalls calls = ShutdownCalls::Made;
    // Where a running quorbeld publishes its state.
    std::filesystem::path stateDirectory = defaultServiceDirectory();
    // What could not be read, for the log; the program starts all the same,
    // as a tray program nobody sees start must not refuse to protect.
    std::string error;
};

const std::vector<LongOption> kOptions{{"dry-run"}, {"state-dir", "a path"}};

ProgramOptions readProgramOptions() {
    ProgramOptions read;
    std::vector<std::string> arguments;
    if (const Status given = utf8CommandLineArguments(arguments); !given) {
        read.error = given.message();
        return read;
    }
    const CommandLine line = readCommandLine(arguments, kOptions);
    for (const CommandLineItem& item : line.items) {
        if (!item.option) {
            read.error = "unknown word \"" + item.value + "\" ignored";
        } else if (std::string_view(item.option->name) == "dry-run") {
            read.calls = ShutdownCalls::DryRun;
        } else if (!item.value.empty()) {
            read.stateDirectory = pathFromUtf8(item.value);
        }
    }
    if (!line.error.empty()) read.error = line.error;
    return read;
}

// Esc in the main window closes it, which asks first.
bool escapeClosesMainWindow(const MSG& message, HWND mainWindow) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_ESCAPE) return false;
    if (GetAncestor(message.hwnd, GA_ROOT) != mainWindow) return false;
    PostMessageW(mainWindow, WM_CLOSE, 0, 0);
    return true;
}

int runMessageLoop(HWND mainWindow) {
    MSG message{};
    int got = 0;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        if (escapeClosesMainWindow(message, mainWindow)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return got < 0 ? 1 : static_cast<int>(message.wParam);
}

// Another program monitors these files: the operator is told why.
int refuse(const StartDecision& decision, EventLog& log) {
    log.error("Not monitoring: " + startLine(decision));
    messageBox(nullptr, texts::anotherMonitorRunning(texts::reasonText(decision.reason)), texts::mainWindowTitle(),
               MB_OK | MB_ICONWARNING);
    return 1;
}

// Shows the main window over `connection` until the operator ends the
// program; a `warning` is shown over it once it is up.
int runWindow(std::shared_ptr<MonitorConnection> connection, ShutdownCalls calls, EventLog& log,
              const std::string& warning = {}) {
    MainWindow window(std::move(connection), calls);
    std::string reason;
    if (!window.create(reason)) {
        log.error("The main window could not be created: " + reason);
        return 1;
    }
    if (!warning.empty()) messageBox(window.window(), warning, texts::mainWindowTitle(), MB_OK | MB_ICONWARNING);
    return runMessageLoop(window.window());
}

int runOwnMonitor(const ProgramOptions& options, const std::filesystem::path& dataDirectoryPath,
                  const std::shared_ptr<EventLog>& log, const std::string& warning) {
    auto settings = std::make_shared<SettingsStore>(dataDirectoryPath / kSettingsFileName);
    auto protection = buildSystemProtection(dataDirectoryPath / kHostListFileName, settings, log, options.calls);
    // Settings that cannot be read are not guessed at: the defaults would
    // shut the machine down at the first miss.
    if (const Status obeyed = protection->monitor().loadSettings(); !obeyed) {
        log->error("Not monitoring: " + obeyed.message());
        messageBox(nullptr, texts::filesNotObeyed(texts::reasonText(obeyed.reason())), texts::mainWindowTitle(),
                   MB_OK | MB_ICONWARNING);
        return 1;
    }
    protection->monitor().loadHostList();
    protection->monitor().start();
    const int status = runWindow(std::make_shared<LocalMonitor>(protection, settings), options.calls, *log, warning);
    protection->stop(status == 0 ? "the operator closed the program" : "the program failed");
    return status;
}

// Never a monitor of its own: the service goes on when the window closes.
int runServiceView(const ProgramOptions& options, const std::filesystem::path& dataDirectoryPath, EventLog& log) {
    auto view = std::make_shared<ServiceView>(options.stateDirectory, std::chrono::seconds(1),
                                              [dataDirectoryPath] { return quorbeldHoldingFiles(dataDirectoryPath); });
    const int status = runWindow(std::move(view), ShutdownCalls::Made, log);
    log.info("Closed the view of quorbeld; the service goes on");
    return status;
}

int run() {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES | ICC_INTERNET_CLASSES};
    InitCommonControlsEx(&controls);
    const std::filesystem::path programDirectoryPath = programDirectory();
    std::error_code ignored;
    std::filesystem::current_path(programDirectoryPath, ignored);
    const std::filesystem::path dataDirectoryPath = dataDirectory(programDirectoryPath);
    auto log = std::make_shared<SystemEventLog>();
    const ProgramOptions options = readProgramOptions();
    if (!options.error.empty()) log->error("Command line: " + options.error);
    // Held until the program ends, past the monitor's stop; never taken
    // beside a running quorbeld.
    DataDirectoryLock lock;
    const StartDecision decision = decideStart(readServiceState(options.stateDirectory),
                                               [&] { return claimDataDirectory(lock, dataDirectoryPath); });
    switch (decision.mode) {
        case StartMode::AnotherMonitorRuns: return refuse(decision, *log);
        case StartMode::ServiceView:
            log->info(startLine(decision));
            return runServiceView(options, dataDirectoryPath, *log);
        case StartMode::OwnMonitorUnlocked:
            log->error(startLine(decision));
            return runOwnMonitor(options, dataDirectoryPath, log,
                                 texts::monitoringWithoutLock(texts::reasonText(decision.reason)));
        case StartMode::OwnMonitor: break;
    }
    log->info(startLine(decision));
    return runOwnMonitor(options, dataDirectoryPath, log, {});
}

}  // namespace
}  // namespace quorbel::win32

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return quorbel::win32::run(); }
