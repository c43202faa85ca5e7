// The system headers below need <windows.h> first.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include "common/event_log.h"
#include "common/wide_text.h"
#include "common/windows_error.h"
#include "coordinator/system_protection.h"
#include "hostdata/data_directory.h"
#include "hostdata/data_directory_lock.h"
#include "presenter/texts.h"
#include "win32/main_window.h"
#include "win32/secondary_window.h"

namespace quorbel::win32 {
namespace {

namespace texts = presenter::texts;

ShutdownCalls shutdownCallsFromCommandLine() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return ShutdownCalls::Made;
    ShutdownCalls calls = ShutdownCalls::Made;
    for (int index = 1; index < count; ++index)
        if (std::wstring_view(arguments[index]) == L"--dry-run") calls = ShutdownCalls::DryRun;
    LocalFree(arguments);
    return calls;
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

// One monitor per set of files: a second would lose the first one's edits
// and, at a fire, run the task and ask for the power-off twice.
int refuse(const Status& taken, EventLog& log) {
    log.error("Not monitoring: " + taken.message());
    messageBox(nullptr, texts::anotherMonitorRunning(texts::reasonText(taken.reason())), texts::mainWindowTitle(),
               MB_OK | MB_ICONWARNING);
    return 1;
}

int run() {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES | ICC_INTERNET_CLASSES};
    InitCommonControlsEx(&controls);
    const std::filesystem::path programDirectoryPath = programDirectory();
    std::error_code ignored;
    std::filesystem::current_path(programDirectoryPath, ignored);
    const std::filesystem::path dataDirectoryPath = dataDirectory(programDirectoryPath);

    auto log = std::make_shared<SystemEventLog>();
    // Held until the program ends, past the monitor's stop. A folder the
    // operator cannot write is locked in the local application folder; when
    // no lock can be had at all, the files are monitored anyway: a machine
    // left unprotected would be worse than a second monitor.
    DataDirectoryLock lock;
    const Status taken = lock.acquire(dataDirectoryPath, "quorbel", LockFallback::UserRuntimeFolder);
    if (!taken && lock.heldElsewhere()) return refuse(taken, *log);
    if (!taken)
        log->error("Monitoring without the lock of these files, so another program may monitor them too: " +
                   taken.message());

    const ShutdownCalls calls = shutdownCallsFromCommandLine();
    auto settings = std::make_shared<SettingsStore>(dataDirectoryPath / kSettingsFileName);
    auto protection = buildSystemProtection(dataDirectoryPath / kHostListFileName, settings, log, calls);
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

    int status = 1;
    {
        MainWindow window(protection, settings, calls);
        std::string reason;
        if (window.create(reason)) {
            if (!taken)
                messageBox(window.window(), texts::monitoringWithoutLock(texts::reasonText(taken.reason())),
                           texts::mainWindowTitle(), MB_OK | MB_ICONWARNING);
            status = runMessageLoop(window.window());
        } else {
            log->error("The main window could not be created: " + reason);
        }
    }
    protection->stop(status == 0 ? "the operator closed the program" : "the program failed");
    return status;
}

}  // namespace
}  // namespace quorbel::win32

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return quorbel::win32::run(); }
