#include "common/console_text_windows.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "common/wide_text.h"
#include "common/windows_error.h"

namespace quorbel {
namespace {

bool isConsole(DWORD standardHandle) {
    const HANDLE handle = ::GetStdHandle(standardHandle);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace

Status utf8CommandLineArguments(std::vector<std::string>& arguments) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return Status::failure("cannot read the command line: " + lastWindowsErrorText());
    arguments.clear();
    for (int index = 1; index < count; ++index) arguments.push_back(fromWide(wide[index]));
    ::LocalFree(wide);
    return Status::success();
}

Utf8ConsoleOutput::Utf8ConsoleOutput(const char* programName) {
    if (!isConsole(STD_OUTPUT_HANDLE) && !isConsole(STD_ERROR_HANDLE)) return;
    const UINT current = ::GetConsoleOutputCP();
    if (current == CP_UTF8) return;
    if (current == 0 || !::SetConsoleOutputCP(CP_UTF8)) {
        const std::string why = lastWindowsErrorText();
        std::fprintf(stderr, "%s: names outside code page %u may show wrongly here: cannot show UTF-8 text: %s\n",
                     programName, current, why.c_str());
        return;
    }
    previous_ = current;
}

void Utf8ConsoleOutput::restore() {
    if (previous_ == 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    // A console that keeps UTF-8 still shows the next program's text, only
    // in another code page than it asked for: nothing is left to do.
    ::SetConsoleOutputCP(previous_);
    previous_ = 0;
}

}  // namespace quorbel
