// A stand-in for the operator's task on Windows, where the tests have no
// shell: "exit N", "sleep MS", "sleep-then-write MS FILE", which then puts
// its process id into FILE (whole: written beside it, then renamed),
// "arguments FILE ...", which writes the words after FILE, one a line, in
// UTF-8, as this program's C run-time split them, "environment FILE NAME...",
// which writes the value of each variable named, one a line ("(unset)" for
// none), or "child-then-sleep FILE", which starts a copy of itself that
// sleeps a minute, puts that copy's process id into FILE and sleeps a minute.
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
    if (command == L"environment") {
        std::wstring text;
        for (int index = 3; index < count; ++index) {
            std::wstring value(32767, L'\0');
            const DWORD length =
                ::GetEnvironmentVariableW(words[index], value.data(), static_cast<DWORD>(value.size()));
            value.resize(length);
            text += (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? L"(unset)" : value) + L"\n";
        }
        return writeText(words[2], text) ? 0 : 101;
    }
    if (command == L"child-then-sleep") {
        std::wstring self(MAX_PATH, L'\0');
        self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
        std::wstring commandLine = L"\"" + self + L"\" sleep 60000";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!::CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &child))
            return 102;
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
        const std::wstring part = std::wstring(words[2]) + L".part";
        if (!writeText(part.c_str(), std::to_wstring(child.dwProcessId)) ||
            !::MoveFileExW(part.c_str(), words[2], MOVEFILE_REPLACE_EXISTING))
            return 101;
        ::Sleep(60000);
        return 0;
    }
    if (command == L"arguments") {
        std::wstring text;
        for (int index = 3; index < count; ++index) text += std::wstring(words[index]) + L"\n";
        return writeText(words[2], text) ? 0 : 101;
    }
    return 100;
}
