#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace quorbel {

// The words of a command line, split as a Windows program's C run-time
// splits its own: spaces and tabs separate words outside double quotes, a
// double quote starts or ends a group, and "" inside a group is one quote.
// In the first word (the program) backslashes are plain characters; in
// the others 2n backslashes before a quote give n backslashes and the
// quote groups, 2n+1 give n backslashes and a literal quote, and
// backslashes before anything else stay as they are. No shell is involved:
// ; $( ) ` | & and the like are ordinary characters.
std::vector<std::string> splitCommandLine(std::string_view text);

// What follows the program word of `text`, as it was written.
std::string_view textAfterProgram(std::string_view text);

// `argument` in double quotes, written so that splitCommandLine() (and the
// C run-time of the program given it) reads it back as it is.
std::string quoteCommandLineArgument(std::string_view argument);

// What to start for a command line: `program` is the file handed to the
// kernel, `arguments` its argv; `taskFile` is the operator's file (the
// program, or the script /bin/sh reads). On Windows `program` is the
// application name CreateProcessW is given, `commandLine` its command line,
// and `arguments` stays empty.
struct StartCommand {
    std::string program;
    std::vector<std::string> arguments;
    std::filesystem::path taskFile;
    std::string commandLine{};
};

// The same file run by /bin/sh, for a script without the execute bit or
// one the kernel refuses (ENOEXEC), as execvp() does. Linux only.
StartCommand throughShell(const StartCommand& command);

// Decides what a command line runs. When the whole text names an existing
// regular file, that file runs with no arguments, whatever its name holds.
// Otherwise the first word of splitCommandLine() is the program, searched
// in `searchPath` (a PATH value) when it holds no '/', and the other words
// are its arguments. A regular file without any execute bit runs through
// /bin/sh. Fails, saying why, when there is nothing that can be started.
//
// On Windows the same, with these differences: `searchPath` is split at
// ';', a program word holding no '\\', '/' or ':' is searched there only
// (never in the program's own folder or the working directory, which an
// unprivileged user may own), with ".com", ".exe", ".bat" and ".cmd" tried
// in turn when it has no extension (one named with its folder gets ".exe"
// when it has none and is missing, as CreateProcessW does); the command
// line is the whole text, so the task's C run-time splits it as the
// operator wrote it (the file alone, quoted, when the whole text names
// it). A ".bat" or ".cmd" file runs through %ComSpec% /s /c with the
// file's full name in quotes, followed by the rest of the text, which
// cmd.exe reads as batch syntax.
Status resolveCommandLine(const std::string& text, const std::string& searchPath, StartCommand& command);

// The same with this process's PATH.
Status resolveCommandLine(const std::string& text, StartCommand& command);

}  // namespace quorbel
