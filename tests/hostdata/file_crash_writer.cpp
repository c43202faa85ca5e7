// Saves both files of the directory named on its command line, switching
// between two versions, until it is killed; writes "r" to its standard
// output after the first round. The writer of file_crash_test on Windows,
// where there is no fork.
#include <windows.h>

#include <shellapi.h>

#include "alternating_writer.h"

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count != 2) return 2;
    quorbel::testing::AlternatingWriter writer{std::filesystem::path(arguments[1])};
    ::LocalFree(arguments);
    for (unsigned round = 1;; ++round) {
        if (!writer.write(round % 2).ok()) return 1;
        if (round == 1) {
            const char ready = 'r';
            DWORD written = 0;
            ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &ready, 1, &written, nullptr);
        }
    }
}
