/*
 * Owns one Win32 file handle opened with no sharing; INVALID_HANDLE_VALUE marks both a failed open
 * and a closed handle, so close may run twice.
 */
#include "tests/support/exclusive_file_handle.h"

#include <windows.h>

namespace quorbel::testing {

// Share mode 0 with OPEN_EXISTING: fails when the file is missing.
ExclusiveFileHandle::ExclusiveFileHandle(const std::filesystem::path& path)
    : handle_(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

ExclusiveFileHandle::~ExclusiveFileHandle() { close(); }

bool ExclusiveFileHandle::valid() const { return handle_ != INVALID_HANDLE_VALUE; }

void ExclusiveFileHandle::close() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace quorbel::testing
