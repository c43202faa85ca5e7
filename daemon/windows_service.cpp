#include "daemon/windows_service.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "common/service_handle_windows.h"
#include "common/wide_text.h"
#include "common/windows_error.h"
#include "daemon/daemon_program.h"

namespace quorbel {
namespace {

// Read and run by users, changed by the system account (the service's) and
// the administrators; protected from what the folder above grants, since
// %ProgramData% lets every user add files to its folders.
constexpr const wchar_t* kServiceDirectoryAccess = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
constexpr DWORD kStartWaitHintMs = 30000;
constexpr DWORD kStopWaitHintMs = 30000;

std::mutex controlMutex;
std::condition_variable controlPosted;
std::deque<ServiceControl> controls;

std::mutex statusMutex;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status{};
const DaemonOptions* serviceOptions = nullptr;

std::wstring serviceName() { return kWindowsServiceName; }

DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
    const std::optional<ServiceControl> action = serviceControlAction(control);
    if (!action) return ERROR_CALL_NOT_IMPLEMENTED;
    // The manager hears at once that the stop began; the main loop may take
    // a while, waiting for the probes under way.
    if (action->kind == ServiceSignal::Stop) reportServiceState(SERVICE_STOP_PENDING, kStopWaitHintMs);
    postServiceControl(*action);
    return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    {
        std::lock_guard lock(statusMutex);
        statusHandle = ::RegisterServiceCtrlHandlerExW(serviceName().c_str(), controlHandler, nullptr);
        if (statusHandle == nullptr) return;
    }
    reportServiceState(SERVICE_START_PENDING, kStartWaitHintMs);
    const int exitStatus = runDaemon(*serviceOptions);
    std::lock_guard lock(statusMutex);
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwControlsAccepted = 0;
    status.dwWaitHint = 0;
    status.dwCheckPoint = 0;
    status.dwWin32ExitCode = exitStatus == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(exitStatus);
    ::SetServiceStatus(statusHandle, &status);
}

// One argument as the C run time splits a command line back: quoted when
// it holds a space or a quote, backslashes before a quote doubled.
std::wstring quotedArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += character;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::filesystem::path thisProgram() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    // The manager splits the command line at backslashes' paths only.
    return std::filesystem::path(path).make_preferred();
}

// Waits until the service has stopped, or the time is up.
Status waitStopped(SC_HANDLE service) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitHintMs * 2);
    for (;;) {
        SERVICE_STATUS state{};
        if (!::QueryServiceStatus(service, &state))
            return Status::failure("cannot ask the service's state: " + lastWindowsErrorText());
        if (state.dwCurrentState == SERVICE_STOPPED) return Status::success();
        if (std::chrono::steady_clock::now() > deadline)
            return Status::failure("the service did not stop within " + std::to_string(kStopWaitHintMs * 2 / 1000) +
                                   " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Asks a running service to stop and waits for it; one stopped already is left so.
Status stopService(SC_HANDLE service) {
    SERVICE_STATUS state{};
    if (!::ControlService(service, SERVICE_CONTROL_STOP, &state)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SERVICE_NOT_ACTIVE) return Status::success();
        if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
            return Status::failure("cannot stop the service: " + windowsErrorText(error));
    }
    return waitStopped(service);
}

bool waitRunning(SC_HANDLE service, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        SERVICE_STATUS state{};
        if (!::QueryServiceStatus(service, &state)) return false;
        if (state.dwCurrentState == SERVICE_RUNNING) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// While the system starts its automatic services the manager's database is
// locked, and a start asked then (the installer's, early after boot) waits
// for it.
Status startService(SC_HANDLE service) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitHintMs * 2);
    while (!::StartServiceW(service, 0, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SERVICE_ALREADY_RUNNING) return Status::success();
        // A busy machine's manager stops waiting for a process that still
        // comes up and then runs.
        if (error == ERROR_SERVICE_REQUEST_TIMEOUT && waitRunning(service, deadline)) return Status::success();
        if (error != ERROR_SERVICE_DATABASE_LOCKED || std::chrono::steady_clock::now() > deadline)
            return Status::failure("the service is registered but does not start: " + windowsErrorText(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The manager's start ends when the process has come up; one that
    // refuses its files stops straight after, and an installation that
    // called that started would leave the machine unwatched unknowingly.
    for (;;) {
        SERVICE_STATUS state{};
        if (!::QueryServiceStatus(service, &state))
            return Status::failure("cannot ask the started service's state: " + lastWindowsErrorText());
        if (state.dwCurrentState == SERVICE_RUNNING) return Status::success();
        if (state.dwCurrentState == SERVICE_STOPPED)
            return Status::failure("the service is registered but stopped at its start (exit code " +
                                   std::to_string(state.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                                                      ? state.dwServiceSpecificExitCode
                                                      : state.dwWin32ExitCode) +
                                   "); the Application event log, source quorbeld, says why");
        if (std::chrono::steady_clock::now() > deadline)
            return Status::failure("the service is registered but still not running after " +
                                   std::to_string(kStartWaitHintMs * 2 / 1000) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The settings that make the service start after the power comes back and
// start again after a crash. A manager that refuses one still runs the
// service: each refusal is a warning for the operator, not a failure.
void configureStart(SC_HANDLE service, std::string& warnings) {
    std::wstring description =
        L"Watches the hosts of the Quorbel host list and shuts this machine down when they fall silent.";
    SERVICE_DESCRIPTIONW describedAs{description.data()};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &describedAs))
        warnings += "cannot describe the service: " + lastWindowsErrorText() + "\n";
    SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed))
        warnings += "the service starts with the first services, not delayed: " + lastWindowsErrorText() + "\n";
    // Restarted a minute after a crash, twice; then left for the operator.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = static_cast<DWORD>(sizeof actions / sizeof actions[0]);
    failure.lpsaActions = actions;
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        warnings += "the service is not restarted after a crash: " + lastWindowsErrorText() + "\n";
}

}  // namespace

std::optional<ServiceControl> serviceControlAction(unsigned long control) {
    switch (control) {
        case SERVICE_CONTROL_STOP: return ServiceControl{ServiceSignal::Stop, "received the stop control"};
        case SERVICE_CONTROL_SHUTDOWN: return ServiceControl{ServiceSignal::Stop, "the system is shutting down"};
        case SERVICE_CONTROL_PARAMCHANGE:
            return ServiceControl{ServiceSignal::Reload, "received the parameter-change control"};
        default: return std::nullopt;
    }
}

std::optional<ServiceControl> consoleEventAction(unsigned long event) {
    switch (event) {
        case CTRL_C_EVENT: return ServiceControl{ServiceSignal::Stop, "received Ctrl+C"};
        case CTRL_BREAK_EVENT: return ServiceControl{ServiceSignal::Stop, "received Ctrl+Break"};
        case CTRL_CLOSE_EVENT: return ServiceControl{ServiceSignal::Stop, "the console is closing"};
        case CTRL_SHUTDOWN_EVENT: return ServiceControl{ServiceSignal::Stop, "the system is shutting down"};
        default: return std::nullopt;
    }
}

void postServiceControl(ServiceControl control) {
    {
        std::lock_guard lock(controlMutex);
        controls.push_back(std::move(control));
    }
    controlPosted.notify_one();
}

ServiceControl waitServiceControl() {
    std::unique_lock lock(controlMutex);
    controlPosted.wait(lock, [] { return !controls.empty(); });
    ServiceControl control = std::move(controls.front());
    controls.pop_front();
    return control;
}

bool runsAsWindowsService() {
    std::lock_guard lock(statusMutex);
    return statusHandle != nullptr;
}

void reportServiceState(unsigned long state, unsigned long waitHintMs) {
    std::lock_guard lock(statusMutex);
    if (statusHandle == nullptr) return;
    // Once stopping, it stays so: a late "running" would take back the stop.
    if (status.dwCurrentState == SERVICE_STOP_PENDING && state == SERVICE_RUNNING) return;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending && status.dwCurrentState == state ? status.dwCheckPoint + 1 : 0;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE : 0;
    if (state == SERVICE_STOP_PENDING) status.dwControlsAccepted = 0;
    status.dwWin32ExitCode = NO_ERROR;
    status.dwWaitHint = pending ? waitHintMs : 0;
    // Nothing is left to do when the manager is not told: it gives up on the
    // service when the wait hint runs out, and the log says why it stopped.
    ::SetServiceStatus(statusHandle, &status);
}

int runAsWindowsService(const DaemonOptions& options) {
    serviceOptions = &options;
    std::wstring name = serviceName();
    const SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
    if (::StartServiceCtrlDispatcherW(table)) return EXIT_SUCCESS;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        std::fputs("quorbeld: not started by the service control manager; run it by hand with --console\n", stderr);
    else
        std::fprintf(stderr, "quorbeld: cannot run as a service: %s\n", windowsErrorText(error).c_str());
    return EXIT_FAILURE;
}

Status secureServiceDirectory(const std::filesystem::path& directory) {
    const std::string shown = "\"" + fromWide(directory.native()) + "\"";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kServiceDirectoryAccess, SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return Status::failure("cannot make the access list of " + shown + ": " + lastWindowsErrorText());
    std::error_code error;
    if (directory.has_parent_path()) std::filesystem::create_directories(directory.parent_path(), error);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    Status result = Status::success();
    if (!::CreateDirectoryW(directory.c_str(), &attributes)) {
        const DWORD created = ::GetLastError();
        if (created != ERROR_ALREADY_EXISTS) {
            result = Status::failure("cannot create " + shown + ": " + windowsErrorText(created));
        } else {
            // A folder there already (the installer's, an older version's)
            // is given the list, and its files with it.
            BOOL present = FALSE;
            BOOL defaulted = FALSE;
            PACL list = nullptr;
            ::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
            std::wstring path = directory.native();
            const DWORD set = ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                      nullptr, nullptr, list, nullptr);
            if (set != ERROR_SUCCESS)
                result = Status::failure("cannot set the access list of " + shown + ": " + windowsErrorText(set));
        }
    }
    ::LocalFree(descriptor);
    return result;
}

Status installWindowsService(const std::vector<std::string>& arguments, std::string& warnings) {
    std::wstring commandLine = quotedArgument(thisProgram().native());
    for (const std::string& argument : arguments) commandLine += L" " + quotedArgument(toWide(argument));
    const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (manager.get() == nullptr)
        return Status::failure("cannot open the service control manager: " + lastWindowsErrorText());
    const std::wstring name = serviceName();
    SC_HANDLE created = ::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    const bool existed = created == nullptr && ::GetLastError() == ERROR_SERVICE_EXISTS;
    if (created == nullptr && !existed)
        return Status::failure("cannot register the service: " + lastWindowsErrorText());
    const ServiceHandle service(existed ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS) : created);
    if (service.get() == nullptr)
        return Status::failure("cannot open the registered service: " + lastWindowsErrorText());
    if (existed) {
        // An update: the running one stops, the new command line starts.
        if (Status stopped = stopService(service.get()); !stopped) return stopped;
        if (!::ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                    commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
            return Status::failure("cannot change the registered service: " + lastWindowsErrorText());
    }
    configureStart(service.get(), warnings);
    return startService(service.get());
}

Status uninstallWindowsService() {
    const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.get() == nullptr)
        return Status::failure("cannot open the service control manager: " + lastWindowsErrorText());
    const ServiceHandle service(
        ::OpenServiceW(manager.get(), serviceName().c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (service.get() == nullptr) {
        if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return Status::success();
        return Status::failure("cannot open the service: " + lastWindowsErrorText());
    }
    if (Status stopped = stopService(service.get()); !stopped) return stopped;
    if (!::DeleteService(service.get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return Status::failure("cannot remove the service: " + lastWindowsErrorText());
    return Status::success();
}

}  // namespace quorbel
