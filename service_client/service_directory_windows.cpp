#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include "service_client/service_directory.h"

namespace quorbel {

std::filesystem::path defaultServiceDirectory() {
    PWSTR folder = nullptr;
    std::filesystem::path directory;
    if (::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &folder) == S_OK)
        directory = std::filesystem::path(folder) / L"Quorbel";
    ::CoTaskMemFree(folder);
    // Without the known folder, the place Windows has always had it.
    if (directory.empty()) directory = L"C:\\ProgramData\\Quorbel";
    return directory;
}

}  // namespace quorbel
