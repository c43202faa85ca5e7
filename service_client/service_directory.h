#pragma once

#include <filesystem>

namespace quorbel {

#ifdef _WIN32
// The folder of the service's files and of its state unless told otherwise:
// %ProgramData%\Quorbel.
std::filesystem::path defaultServiceDirectory();
#endif

}  // namespace quorbel
