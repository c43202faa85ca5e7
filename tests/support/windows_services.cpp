/*
 * Checks the Win32 services known to the service control manager for any in the start-pending
 * state.
 */
#include "tests/support/windows_services.h"

#include <vector>

namespace quorbel::testing {

bool anyServiceStarting(SC_HANDLE manager) {
    std::vector<BYTE> buffer(256 * 1024);
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resume = 0;
    // Any failure of the call, including a list larger than the 256 KiB buffer, counts as still
    // starting.
    if (!::EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                                 static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr))
        return true;
    const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD index = 0; index < count; ++index)
        if (services[index].ServiceStatusProcess.dwCurrentState == SERVICE_START_PENDING) return true;
    return false;
}

}  // namespace quorbel::testing
