/*
 * Windows side of editing the host list. The edit lock is a byte-range lock on a file beside the
 * list, wrapped in a C runtime descriptor so callers hold it as they do on Linux. The directory
 * lock cannot be seen without taking it, so its holder line, and whether the process that line
 * names is quorbeld, take the place of a probe. Reload goes through the service control manager
 * and only to the Quorbel service whose running process has the given pid.
 */
#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it would otherwise pull in the old way.
#include <windows.h>

#include <cstring>

#include "common/service_handle_windows.h"
#include "common/wide_text.h"
#include "common/windows_error.h"
#include "service_client/client_system.h"
#include "service_client/service_directory.h"
#include "service_client/service_process.h"

namespace quorbel {

Status lockForEdit(const std::filesystem::path& hostListPath, FileDescriptor& lock) {
    const std::filesystem::path path = hostListPath.parent_path() / kEditLockFileName;
    const std::string shown = fromWide(path.native());
    const auto refused = [&shown](ReasonKind kind, Reason cause) {
        return Status::failure(Reason::at(kind, shown).because(std::move(cause)));
    };
    // The share modes let other programs open the file while it is locked. OPEN_ALWAYS creates the
    // file on the first edit. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not its target.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return refused(ReasonKind::CannotOpenEditLock, Reason::system(windowsError(::GetLastError())));
    // From here on the descriptor owns the handle, and closing it releases the lock. If wrapping
    // fails, the handle is closed here instead.
    lock = FileDescriptor(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_NOINHERIT));
    if (!lock.valid()) {
        ::CloseHandle(handle);
        return refused(ReasonKind::CannotOpenEditLock, Reason::of(ReasonKind::NoDescriptorFree));
    }
    // Waits for the edit under way, as flock does on Linux.
    OVERLAPPED where{};
    // Locks one byte at offset 0, since `where` is zeroed; the lock lives as long as the handle
    // the descriptor owns.
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where))
        return refused(ReasonKind::CannotTakeEditLock, Reason::system(windowsError(::GetLastError())));
    return Status::success();
}

LockProbe probeMonitorLock(const std::filesystem::path& directory) {
    LockProbe probe;
    const std::string holder = lockHolderLine(directory);
    const std::optional<long> pid = quorbeldNamedBy(holder);
    if (!pid) {
        // Another program's line: it may hold the lock or have left it, and
        // only taking the lock would tell.
        if (holder.empty()) return probe;
        // A non-empty line that is not quorbeld's gives Unknown, with the lock file's path and the
        // line in the reason. An empty line, from a file that is missing or unreadable, returns
        // the probe as constructed.
        probe.kind = LockProbe::Kind::Unknown;
        probe.reason = Reason::at(ReasonKind::HolderUnseen, fromWide((directory / kDataDirectoryLockFileName).native()));
        probe.reason.text = holder;
        return probe;
    }
    // A named pid that is not a running quorbeld returns the probe as constructed. Otherwise the
    // result is Held, which rests on the holder line and the process, not on the lock itself.
    if (!isQuorbeldProcess(*pid)) return probe;
    probe.kind = LockProbe::Kind::Held;
    probe.holder = holder;
    return probe;
}

// Only the service control manager's quorbeld takes controls; one run by
// hand in a console reads its files again when restarted.
Status tellQuorbeldToReload(long pid) {
    // Connect access is enough to open a service by name.
    const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.get() == nullptr)
        return Status::failure(
            Reason::of(ReasonKind::NoServiceManager).withSystemError(windowsError(::GetLastError())));
    const ServiceHandle service(
        ::OpenServiceW(manager.get(), kWindowsServiceName, SERVICE_QUERY_STATUS | SERVICE_PAUSE_CONTINUE));
    // Pause-continue access is needed for the control sent below. ACCESS_DENIED is reported as
    // needing an administrator, and any other error as there being no such service.
    if (service.get() == nullptr) {
        if (::GetLastError() == ERROR_ACCESS_DENIED)
            return Status::failure(Reason::of(ReasonKind::OnlyAdministratorReloads));
        return Status::failure(Reason::of(ReasonKind::NotTheService).withSystemError(windowsError(::GetLastError())));
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed))
        return Status::failure(
            Reason::of(ReasonKind::CannotAskServiceState).withSystemError(windowsError(::GetLastError())));
    // The service must be running in the very process the lock names, so a quorbeld started by
    // hand on the same files is not taken for the service.
    if (status.dwCurrentState != SERVICE_RUNNING || static_cast<long>(status.dwProcessId) != pid)
        return Status::failure(Reason::of(ReasonKind::NotTheRunningService));
    SERVICE_STATUS answer{};
    // SERVICE_CONTROL_PARAMCHANGE takes the place of SIGHUP here.
    if (!::ControlService(service.get(), SERVICE_CONTROL_PARAMCHANGE, &answer))
        return Status::failure(Reason::system(windowsError(::GetLastError())));
    return Status::success();
}

bool parseIpv6Address(const std::string& text, unsigned char (&address)[16]) {
    IN6_ADDR parsed{};
    // Same rule as on Linux: only text that inet_pton accepts as IPv6 fills `address`.
    if (::inet_pton(AF_INET6, text.c_str(), &parsed) != 1) return false;
    std::memcpy(address, &parsed, sizeof address);
    return true;
}

}  // namespace quorbel
