#include <shlobj.h>
#include <windows.h>

#include <cwctype>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "hostdata/data_directory.h"

namespace quorbel {
namespace {

constexpr const wchar_t* kApplicationDirectoryName = L"Quorbel";

bool holdsDataFile(const std::filesystem::path& directory) {
    std::error_code error;
    return std::filesystem::exists(directory / kSettingsFileName, error) ||
           std::filesystem::exists(directory / kHostListFileName, error);
}

std::optional<std::filesystem::path> environmentPath(const wchar_t* name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(length);
    }
}

std::optional<std::filesystem::path> knownFolder(REFKNOWNFOLDERID folder) {
    wchar_t* text = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(folder, KF_FLAG_DEFAULT, nullptr, &text);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(result) && text != nullptr && *text != L'\0') path = std::filesystem::path(text);
    ::CoTaskMemFree(text);
    return path;
}

// %APPDATA%\Quorbel. The variable comes first, so that a user (or a test)
// can point it elsewhere; a relative one is ignored.
std::optional<std::filesystem::path> userApplicationDataDirectory() {
    std::optional<std::filesystem::path> roaming = environmentPath(L"APPDATA");
    if (!roaming || !roaming->is_absolute()) roaming = knownFolder(FOLDERID_RoamingAppData);
    if (!roaming) return std::nullopt;
    return *roaming / kApplicationDirectoryName;
}

std::wstring comparable(const std::filesystem::path& path) {
    std::wstring text = path.lexically_normal().native();
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return text;
}

bool isInside(const std::filesystem::path& directory, const std::filesystem::path& root) {
    const std::wstring inner = comparable(directory);
    const std::wstring outer = comparable(root);
    if (outer.empty() || !inner.starts_with(outer)) return false;
    return inner.size() == outer.size() || inner[outer.size()] == L'\\';
}

// The Windows directory (System32 is inside it) and the Program Files
// directories: writable for an administrator, yet never the place for one
// program's data files.
bool isSystemDirectory(const std::filesystem::path& directory) {
    for (REFKNOWNFOLDERID folder : {FOLDERID_Windows, FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
        if (const auto root = knownFolder(folder); root && isInside(directory, *root)) return true;
    }
    return false;
}

}  // namespace

// Windows has no access(W_OK) that answers for the directory's ACL: a file
// created there, and gone when its handle closes, does.
bool isWritableDirectory(const std::filesystem::path& directory) {
    const std::filesystem::path probe =
        directory / (L".quorbel-write-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                     std::to_wstring(::GetCurrentThreadId()));
    const HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    return true;
}

std::filesystem::path dataDirectory(const std::filesystem::path& programDirectory) {
    return dataDirectory(programDirectory, isWritableDirectory);
}

std::filesystem::path dataDirectory(const std::filesystem::path& programDirectory,
                                    const std::function<bool(const std::filesystem::path&)>& isWritable) {
    if (!programDirectory.empty() &&
        (holdsDataFile(programDirectory) || (isWritable(programDirectory) && !isSystemDirectory(programDirectory)))) {
        return programDirectory;
    }
    // Without any profile the program directory is all there is; saving
    // there then fails with a message rather than going somewhere unexpected.
    return userApplicationDataDirectory().value_or(programDirectory);
}

std::filesystem::path programDirectory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A full buffer may hold a cut name.
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace quorbel
