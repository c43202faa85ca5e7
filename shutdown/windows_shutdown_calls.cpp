#include "shutdown/windows_shutdown_calls.h"

#include <algorithm>

#include "common/wide_text.h"

namespace quorbel {
namespace {

// What the native calls answer when ntdll lacks them.
constexpr NtStatus kStatusEntryPointNotFound = static_cast<NtStatus>(0xC0000139UL);

using AdjustPrivilegeFunction = NtStatus(NTAPI*)(ULONG, BOOLEAN, BOOLEAN, PBOOLEAN);
using ShutdownSystemFunction = NtStatus(NTAPI*)(int);

// Not in the SDK's headers: ntdll's own exports, found by name.
template <typename Function>
Function ntdllFunction(const char* name) {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
}

// A process's handles, closed however the run ends. A failed close leaves
// nothing to do: the handle is gone either way.
class ProcessHandles {
public:
    explicit ProcessHandles(const PROCESS_INFORMATION& process) : process_(process) {}
    ~ProcessHandles() {
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
    }
    ProcessHandles(const ProcessHandles&) = delete;
    ProcessHandles& operator=(const ProcessHandles&) = delete;

private:
    PROCESS_INFORMATION process_;
};

ProgramRun failedRun(ProgramRun::Outcome outcome) { return {outcome, 0, ::GetLastError()}; }

}  // namespace

unsigned long SystemWindowsShutdownCalls::systemDirectory(std::string& folder) {
    wchar_t path[MAX_PATH + 1];
    const UINT length = ::GetSystemDirectoryW(path, MAX_PATH + 1);
    if (length == 0) return ::GetLastError();
    if (length > MAX_PATH) return ERROR_INSUFFICIENT_BUFFER;
    folder = fromWide(std::wstring_view(path, length));
    return ERROR_SUCCESS;
}

ProgramRun SystemWindowsShutdownCalls::runProgram(const std::string& program, const std::string& commandLine,
                                                  std::chrono::milliseconds limit) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring text = toWide(commandLine);
    if (!::CreateProcessW(toWide(program).c_str(), text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return failedRun(ProgramRun::Outcome::NotStarted);
    const ProcessHandles handles(process);
    const auto milliseconds = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
    const DWORD waited = ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(milliseconds));
    if (waited == WAIT_TIMEOUT) return {ProgramRun::Outcome::StillRunning, 0, 0};
    if (waited != WAIT_OBJECT_0) return failedRun(ProgramRun::Outcome::WaitFailed);
    DWORD exitCode = 0;
    if (!::GetExitCodeProcess(process.hProcess, &exitCode)) return failedRun(ProgramRun::Outcome::WaitFailed);
    return {ProgramRun::Outcome::Exited, exitCode, 0};
}

unsigned long SystemWindowsShutdownCalls::openProcessToken(unsigned long access, HANDLE& token) {
    return ::OpenProcessToken(::GetCurrentProcess(), access, &token) ? ERROR_SUCCESS : ::GetLastError();
}

unsigned long SystemWindowsShutdownCalls::lookupPrivilegeValue(const std::string& name, LUID& privilege) {
    return ::LookupPrivilegeValueW(nullptr, toWide(name).c_str(), &privilege) ? ERROR_SUCCESS : ::GetLastError();
}

unsigned long SystemWindowsShutdownCalls::enablePrivilege(HANDLE token, const LUID& privilege) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = privilege;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) return ::GetLastError();
    // Success may still have enabled nothing: ERROR_NOT_ALL_ASSIGNED says so.
    return ::GetLastError();
}

void SystemWindowsShutdownCalls::closeHandle(HANDLE handle) {
    // Nothing to do when it fails: the handle is gone either way.
    ::CloseHandle(handle);
}

unsigned long SystemWindowsShutdownCalls::exitWindows(unsigned int flags, unsigned long reason) {
    return ::ExitWindowsEx(flags, reason) ? ERROR_SUCCESS : ::GetLastError();
}

NtStatus SystemWindowsShutdownCalls::adjustPrivilege(unsigned long privilege, PrivilegeScope scope, bool& wasEnabled) {
    static const auto adjust = ntdllFunction<AdjustPrivilegeFunction>("RtlAdjustPrivilege");
    if (!adjust) return kStatusEntryPointNotFound;
    BOOLEAN previous = FALSE;
    const NtStatus status = adjust(privilege, TRUE, scope == PrivilegeScope::Thread ? TRUE : FALSE, &previous);
    wasEnabled = previous != FALSE;
    return status;
}

NtStatus SystemWindowsShutdownCalls::shutdownSystem(int action) {
    static const auto shutdownSystem = ntdllFunction<ShutdownSystemFunction>("NtShutdownSystem");
    if (!shutdownSystem) return kStatusEntryPointNotFound;
    return shutdownSystem(action);
}

}  // namespace quorbel
