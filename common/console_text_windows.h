#pragma once

#include <string>
#include <vector>

#include "common/status.h"

namespace quorbel {

// The arguments after the program's name as UTF-8. main's argv holds them
// in the ANSI code page, which loses or changes what it cannot hold (a
// Chinese path on a Western system, any name outside code page 936 on a
// Chinese one); the wide command line holds them all.
Status utf8CommandLineArguments(std::vector<std::string>& arguments);

// Lets a console show the UTF-8 the program writes: its output code page
// becomes UTF-8 while the program runs, and the one it had comes back at
// restore(). Output redirected to a file or pipe is UTF-8 bytes either way,
// so only a console is changed.
class Utf8ConsoleOutput {
public:
    // Writes a line to standard error, starting with programName, when the
    // console cannot be changed: it then shows the text in the code page it
    // had, and the operator knows why a name shows wrongly.
    explicit Utf8ConsoleOutput(const char* programName);
    ~Utf8ConsoleOutput() { restore(); }
    Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
    Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

    // Gives the console back its code page; a program ending with _Exit calls it first.
    void restore();

private:
    unsigned int previous_ = 0;  // 0: nothing to give back
};

}  // namespace quorbel
