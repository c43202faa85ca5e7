#pragma once

#include <string>

#include "common/reason.h"

namespace quorbel {

// The system's text for a Win32 error code (GetLastError()), in UTF-8,
// with the code itself, e.g. "Access is denied. (error 5)".
std::string windowsErrorText(unsigned long error);

// The same as a value: the system's text without the code.
SystemError windowsError(unsigned long error);

// The same for the calling thread's last error.
std::string lastWindowsErrorText();

}  // namespace quorbel
