#pragma once

#include <filesystem>

namespace quorbel {

#ifdef _WIN32
// The name the service control manager knows quorbeld by (`sc query Quorbel`).
inline constexpr const wchar_t* kWindowsServiceName = L"Quorbel";

// The folder of the service's files and of its state unless told otherwise:
// %ProgramData%\Quorbel.
std::filesystem::path defaultServiceDirectory();
#endif

}  // namespace quorbel
