#include "common/console_text_windows.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <utility>

#include "common/wide_text.h"
#include "common/windows_error.h"

namespace quorbel {
namespace {

constexpr std::size_t kConsoleBufferSize = 16 * 1024;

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
    // An unbuffered stream reaches the console a byte or two at a time, and a
    // console may show the pieces of a character split so as wrong
    // characters. Buffered, a character arrives whole; standard error is
    // still flushed by every line the programs write to it.
    for (const auto& [handle, stream] : {std::pair{STD_OUTPUT_HANDLE, stdout}, std::pair{STD_ERROR_HANDLE, stderr}})
        if (isConsole(handle)) std::setvbuf(stream, nullptr, _IOFBF, kConsoleBufferSize);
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
