#include <windows.h>

#include "hostdata/settings_store.h"

namespace quorbel {

FileStamp stampOf(const std::filesystem::path& path) {
    FileStamp stamp;
    // No access asked for: only the file's information is read, and any
    // sharing is allowed so that no writer is held up.
    HANDLE file = ::CreateFileW(path.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return stamp;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL read = ::GetFileInformationByHandle(file, &information);
    ::CloseHandle(file);
    if (!read) return stamp;
    stamp.exists = true;
    stamp.device = information.dwVolumeSerialNumber;
    stamp.identity = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    stamp.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    stamp.modified =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                  information.ftLastWriteTime.dwLowDateTime);
    stamp.mode = information.dwFileAttributes;
    return stamp;
}

}  // namespace quorbel
