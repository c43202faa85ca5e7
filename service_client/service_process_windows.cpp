#include <windows.h>

#include <string>

#include "common/owned_handle_windows.h"
#include "common/wide_text.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/lock_holder_text.h"
#include "service_client/service_process.h"

namespace quorbel {
namespace {

std::wstring lowerCase(std::wstring text) {
    for (wchar_t& character : text)
        if (character >= L'A' && character <= L'Z') character = static_cast<wchar_t>(character - L'A' + L'a');
    return text;
}

}  // namespace

bool isQuorbeldProcess(long pid) {
    if (pid <= 0) return false;
    const OwnedHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (process.get() == nullptr) return false;
    // An ended process keeps its pid while a handle to it is open.
    if (::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
    wchar_t image[MAX_PATH * 2] = {};
    DWORD size = static_cast<DWORD>(sizeof image / sizeof image[0]);
    if (!::QueryFullProcessImageNameW(process.get(), 0, image, &size)) return false;
    const std::wstring path(image, size);
    const std::wstring name = lowerCase(path.substr(path.find_last_of(L"\\/") + 1));
    return name == toWide(std::string(kServiceProgramName) + ".exe");
}

std::string lockHolderLine(const std::filesystem::path& directory) {
    // The holder keeps its lock file open with every sharing mode allowed,
    // so that others can read who it is.
    const HANDLE file = ::CreateFileW((directory / kDataDirectoryLockFileName).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    char buffer[256];
    DWORD count = 0;
    const BOOL read = ::ReadFile(file, buffer, sizeof buffer, &count, nullptr);
    ::CloseHandle(file);
    return read && count > 0 ? lock_holder::firstLine(std::string_view(buffer, count)) : std::string();
}

// Windows keeps no table of locks that others may read.
std::optional<std::vector<long>> lockFileHolders(const std::filesystem::path&) { return std::nullopt; }

}  // namespace quorbel
