// Takes the data directory lock of the directory named on its command line,
// writes "y" (taken) or "n" (refused) to its standard output, and holds the
// lock until its standard input closes: the other process of
// data_directory_lock_test on Windows, where there is no fork.
#include <windows.h>

#include <shellapi.h>

#include <filesystem>

#include "hostdata/data_directory_lock.h"

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3) return 2;
    const std::filesystem::path directory(arguments[1]);
    const std::filesystem::path programName(arguments[2]);
    ::LocalFree(arguments);

    quorbel::DataDirectoryLock lock;
    const char answer = lock.acquire(directory, programName.string()).ok() ? 'y' : 'n';
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (!::WriteFile(output, &answer, 1, &written, nullptr)) return 3;
    ::FlushFileBuffers(output);
    char nothing = 0;
    DWORD read = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &nothing, 1, &read, nullptr) && read > 0) {}
    return 0;
}
