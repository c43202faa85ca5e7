#pragma once

#include <windows.h>

#include <chrono>
#include <string>

namespace quorbel {

// An NTSTATUS: negative values are failures.
using NtStatus = long;

inline constexpr NtStatus kStatusSuccess = 0;
inline constexpr NtStatus kStatusNoToken = static_cast<NtStatus>(0xC000007CUL);

// Which token RtlAdjustPrivilege changes.
enum class PrivilegeScope { Thread, Process };

// What became of a program run to its end.
struct ProgramRun {
    enum class Outcome { Exited, NotStarted, StillRunning, WaitFailed };
    Outcome outcome = Outcome::NotStarted;
    unsigned long exitCode = 0;  // Exited
    unsigned long error = 0;     // NotStarted, WaitFailed: the Win32 error
};

// The Win32 and native calls a shutdown is made of, each returning its
// result as it comes (a Win32 error, 0 for success, or an NTSTATUS), so
// that tests can stand in for them: the real ones end the session.
class WindowsShutdownCalls {
public:
    virtual ~WindowsShutdownCalls() = default;
    // GetSystemDirectoryW.
    virtual unsigned long systemDirectory(std::string& folder) = 0;
    // CreateProcessW with `program` as the application name, then a wait of
    // at most `limit` and GetExitCodeProcess; a program still running is left so.
    virtual ProgramRun runProgram(const std::string& program, const std::string& commandLine,
                                  std::chrono::milliseconds limit) = 0;
    // OpenProcessToken on this process.
    virtual unsigned long openProcessToken(unsigned long access, HANDLE& token) = 0;
    // LookupPrivilegeValueW on the local system.
    virtual unsigned long lookupPrivilegeValue(const std::string& name, LUID& privilege) = 0;
    // AdjustTokenPrivileges enabling one privilege; ERROR_NOT_ALL_ASSIGNED
    // when the token does not hold it, though the call succeeded.
    virtual unsigned long enablePrivilege(HANDLE token, const LUID& privilege) = 0;
    virtual void closeHandle(HANDLE handle) = 0;
    // ExitWindowsEx.
    virtual unsigned long exitWindows(unsigned int flags, unsigned long reason) = 0;
    // RtlAdjustPrivilege enabling `privilege`; `wasEnabled` tells how it was before.
    virtual NtStatus adjustPrivilege(unsigned long privilege, PrivilegeScope scope, bool& wasEnabled) = 0;
    // NtShutdownSystem.
    virtual NtStatus shutdownSystem(int action) = 0;
};

// The system's own, ntdll's functions looked up when first needed.
class SystemWindowsShutdownCalls : public WindowsShutdownCalls {
public:
    unsigned long systemDirectory(std::string& folder) override;
    ProgramRun runProgram(const std::string& program, const std::string& commandLine,
                          std::chrono::milliseconds limit) override;
    unsigned long openProcessToken(unsigned long access, HANDLE& token) override;
    unsigned long lookupPrivilegeValue(const std::string& name, LUID& privilege) override;
    unsigned long enablePrivilege(HANDLE token, const LUID& privilege) override;
    void closeHandle(HANDLE handle) override;
    unsigned long exitWindows(unsigned int flags, unsigned long reason) override;
    NtStatus adjustPrivilege(unsigned long privilege, PrivilegeScope scope, bool& wasEnabled) override;
    NtStatus shutdownSystem(int action) override;
};

}  // namespace quorbel
