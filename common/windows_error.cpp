/*
 * Turns a Win32 error code into the system's message text in UTF-8, trimmed of trailing line
 * breaks and spaces, for a SystemError value or its English wording.
 */
#include "common/windows_error.h"

#include <windows.h>

#include "common/wide_text.h"

namespace quorbel {

SystemError windowsError(unsigned long error) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // The system allocates the text and stores its address in buffer; LocalFree releases it.
    const DWORD length = ::FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) text = fromWide(std::wstring_view(buffer, length));
    if (buffer != nullptr) ::LocalFree(buffer);
    // The system's texts end in ".\r\n".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // A code with no system text still gets a wording.
    if (text.empty()) text = "unknown error";
    return SystemError{static_cast<long long>(error), text, true};
}

std::string windowsErrorText(unsigned long error) { return Reason::system(windowsError(error)).english(); }

std::string lastWindowsErrorText() { return windowsErrorText(::GetLastError()); }

}  // namespace quorbel
