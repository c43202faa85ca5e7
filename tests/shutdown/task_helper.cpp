// A stand-in for the operator's task on Windows, where the tests have no
// shell: "exit N", "sleep MS", "sleep-then-write MS FILE", which then puts
// its process id into FILE (whole: written beside it, then renamed), or
// "arguments FILE ...", which writes the words after FILE, one a line, in
// UTF-8, as this program's C run-time split them.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool writeText(const wchar_t* path, const std::wstring& text) {
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                          nullptr);
    FILE* file = ::_wfopen(path, L"wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int wmain(int count, wchar_t** words) {
    if (count < 3) return 100;
    const std::wstring command = words[1];
    if (command == L"exit") return std::wcstol(words[2], nullptr, 10);
    if (command == L"sleep") {
        ::Sleep(static_cast<DWORD>(std::wcstoul(words[2], nullptr, 10)));
        return 0;
    }
    if (command == L"sleep-then-write" && count == 4) {
        ::Sleep(static_cast<DWORD>(std::wcstoul(words[2], nullptr, 10)));
        const std::wstring part = std::wstring(words[3]) + L".part";
        const bool written = writeText(part.c_str(), std::to_wstring(::GetCurrentProcessId())) &&
                             ::MoveFileExW(part.c_str(), words[3], MOVEFILE_REPLACE_EXISTING);
        return written ? 0 : 101;
    }
    if (command == L"arguments") {
        std::wstring text;
        for (int index = 3; index < count; ++index) text += std::wstring(words[index]) + L"\n";
        return writeText(words[2], text) ? 0 : 101;
    }
    return 100;
}
