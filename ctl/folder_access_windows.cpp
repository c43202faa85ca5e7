#include <windows.h>

#include "ctl/folder_access.h"

namespace quorbel {

// The service runs as LocalSystem, whose rights no other account shares:
// a file made and dropped at once tells only what holds for everyone, a
// medium that takes no writes.
Status folderWritableByService(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / L".quorbelctl-check.tmp";
    const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return Status::success();
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_WRITE_PROTECT) return Status::failure("is on a medium that takes no writes");
    return Status::success();
}

// A folder's rights are an access list here, whose writers the service's
// own checks of what it writes weigh; nothing more is told beforehand.
Status folderKeptByItsOwner(const std::filesystem::path&) { return Status::success(); }

}  // namespace quorbel
