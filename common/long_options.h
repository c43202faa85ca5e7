#pragma once

#include <string>
#include <vector>

namespace quorbel {

// An option a program takes: "--name", or with a value "--name VALUE" and
// "--name=VALUE"; a unique abbreviation of the name stands for it.
struct LongOption {
    const char* name;             // without the dashes
    const char* value = nullptr;  // what the value is ("a path"); nothing when it takes none
    char letter = 0;              // its one-letter form, if any
};

// An option met, with its value, or a word that is not an option.
struct CommandLineItem {
    const LongOption* option = nullptr;  // nothing for a word
    std::string value;                   // the option's value, or the word
};

struct CommandLine {
    std::vector<CommandLineItem> items;  // in the order given, up to a mistake
    std::string error;                   // the first mistake, for the operator; empty when none
};

// Reads `arguments` (without the program's name) with getopt_long: options
// and words in any order, whatever POSIXLY_CORRECT says; "--" ends the
// options. Not thread-safe: getopt's state is the process's.
CommandLine readCommandLine(const std::vector<std::string>& arguments, const std::vector<LongOption>& options);

}  // namespace quorbel
