#include "shutdown/windows_shutdown_backend.h"

#include <algorithm>
#include <cstdio>

#include "common/windows_error.h"
#include "shutdown/command_line.h"

namespace quorbel {
namespace {

constexpr const char* kShutdownPrivilege = "SeShutdownPrivilege";
// RtlAdjustPrivilege's number for it.
constexpr unsigned long kShutdownPrivilegeNumber = 19;
constexpr unsigned int kShutDown = EWX_SHUTDOWN;
constexpr unsigned int kShutDownByForce = EWX_SHUTDOWN | EWX_FORCE;
constexpr unsigned long kShutdownReason = 0xFFFF;
// NtShutdownSystem's ShutdownPowerOff.
constexpr int kPowerOffAction = 2;
// The longest countdown the "shutdown" command takes: ten years.
constexpr long long kLongestCountdownSeconds = 315360000;

std::string hexadecimal(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

std::string ntStatusText(NtStatus status) {
    const auto code = static_cast<unsigned long>(status);
    const char* meaning = nullptr;
    switch (code) {
        case 0xC0000022UL: meaning = "access denied"; break;
        case 0xC0000061UL: meaning = "a required privilege is not held"; break;
        case 0xC000007CUL: meaning = "no token"; break;
        case 0xC0000139UL: meaning = "ntdll.dll lacks the function"; break;
        default: break;
    }
    return "status " + hexadecimal(code) + (meaning ? std::string(" (") + meaning + ")" : "");
}

bool succeeded(NtStatus status) { return status >= 0; }

// Whole seconds from `now` to `when`, rounded up so the countdown never
// ends early, within what the command takes.
long long secondsUntil(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(when - now).count();
    return std::clamp<long long>(seconds, 0, kLongestCountdownSeconds);
}

Status describeRun(const std::string& program, const ProgramRun& run) {
    const std::string name = "\"" + program + "\"";
    switch (run.outcome) {
        case ProgramRun::Outcome::Exited:
            if (run.exitCode == 0) return Status::success();
            return Status::failure(name + " exited with status " + std::to_string(run.exitCode) + ": " +
                                   windowsErrorText(run.exitCode));
        case ProgramRun::Outcome::NotStarted:
            return Status::failure("cannot start " + name + ": " + windowsErrorText(run.error));
        case ProgramRun::Outcome::StillRunning:
            return Status::failure(name + " did not end within " + std::to_string(kShutdownCommandLimit.count()) +
                                   " s; whether it took the request is unknown");
        case ProgramRun::Outcome::WaitFailed:
            return Status::failure(name +
                                   " was started but its end could not be observed: " + windowsErrorText(run.error));
    }
    return Status::failure(name + " ended in an unknown way");
}

// `call` failed; `privilege` says whether the step before it went wrong too.
Status withPrivilegeFailure(const std::string& call, const Status& privilege) {
    return Status::failure(privilege ? call : call + "; before it, " + privilege.message());
}

}  // namespace

WindowsShutdownBackend::WindowsShutdownBackend(WindowsShutdownCalls& calls, const WallClock& clock)
    : calls_(calls), clock_(clock) {}

Status WindowsShutdownBackend::schedulePowerOff(const std::string& notice, std::chrono::system_clock::time_point when) {
    // By full name: a search would look in the program's own folder first.
    std::string folder;
    if (const unsigned long error = calls_.systemDirectory(folder))
        return Status::failure("cannot find the system folder: " + windowsErrorText(error));
    const std::string program = folder + "\\shutdown.exe";
    const std::string commandLine = "\"" + program + "\" -s -t " + std::to_string(secondsUntil(clock_.now(), when)) +
                                    " -c " + quoteCommandLineArgument(notice);
    return describeRun(program, calls_.runProgram(program, commandLine, kShutdownCommandLimit));
}

Status WindowsShutdownBackend::powerOff() { return exitWindows(kShutDown, "shut down"); }

Status WindowsShutdownBackend::forcePowerOff() { return exitWindows(kShutDownByForce, "shut down by force"); }

Status WindowsShutdownBackend::powerOffImmediately() {
    const Status privilege = adjustShutdownPrivilege();
    if (const NtStatus status = calls_.shutdownSystem(kPowerOffAction); !succeeded(status))
        return withPrivilegeFailure("NtShutdownSystem (power off) failed: " + ntStatusText(status), privilege);
    return Status::success();
}

Status WindowsShutdownBackend::exitWindows(unsigned int flags, const std::string& what) {
    const Status privilege = enableShutdownPrivilege();
    if (const unsigned long error = calls_.exitWindows(flags, kShutdownReason))
        return withPrivilegeFailure("ExitWindowsEx (" + what + ") failed: " + windowsErrorText(error), privilege);
    return Status::success();
}

Status WindowsShutdownBackend::enableShutdownPrivilege() {
    HANDLE token = nullptr;
    if (const unsigned long error = calls_.openProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token))
        return Status::failure("cannot open this process's token: " + windowsErrorText(error));
    LUID privilege{};
    unsigned long error = calls_.lookupPrivilegeValue(kShutdownPrivilege, privilege);
    if (error == ERROR_SUCCESS) error = calls_.enablePrivilege(token, privilege);
    calls_.closeHandle(token);
    if (error != ERROR_SUCCESS)
        return Status::failure(std::string("cannot enable ") + kShutdownPrivilege + ": " + windowsErrorText(error));
    return Status::success();
}

// For the thread's token first: a thread impersonating someone has one of
// its own; one without a token uses the process's.
Status WindowsShutdownBackend::adjustShutdownPrivilege() {
    bool wasEnabled = false;
    NtStatus status = calls_.adjustPrivilege(kShutdownPrivilegeNumber, PrivilegeScope::Thread, wasEnabled);
    if (status == kStatusNoToken)
        status = calls_.adjustPrivilege(kShutdownPrivilegeNumber, PrivilegeScope::Process, wasEnabled);
    if (!succeeded(status))
        return Status::failure(std::string("RtlAdjustPrivilege cannot enable ") + kShutdownPrivilege + ": " +
                               ntStatusText(status));
    return Status::success();
}

WindowsShutdownCalls& systemWindowsShutdownCalls() {
    static SystemWindowsShutdownCalls calls;
    return calls;
}

}  // namespace quorbel
