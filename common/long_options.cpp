#include "common/long_options.h"

#include <getopt.h>

#include <cstring>
#include <string_view>

namespace quorbel {
namespace {

// getopt_long's answer for options[index]; above every letter.
constexpr int kFirstOptionCode = 256;

const LongOption* optionOfCode(const std::vector<LongOption>& options, int code) {
    if (code >= kFirstOptionCode && code - kFirstOptionCode < static_cast<int>(options.size()))
        return &options[static_cast<std::size_t>(code - kFirstOptionCode)];
    for (const LongOption& option : options)
        if (code != 0 && option.letter == code) return &option;
    return nullptr;
}

// getopt_long says only that "--NAME" was not taken: an abbreviation of
// two options is told apart from a name it does not know.
std::string refusal(const std::vector<LongOption>& options, std::string_view argument) {
    if (argument.starts_with("--")) {
        const std::string_view name = argument.substr(2, argument.find('=') - 2);
        int matches = 0;
        for (const LongOption& option : options)
            if (std::string_view(option.name).starts_with(name)) ++matches;
        if (matches > 1) return "ambiguous option \"" + std::string(argument) + "\"";
    }
    return "unknown option \"" + std::string(argument) + "\"";
}

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& arguments, const std::vector<LongOption>& options) {
    // getopt_long wants argv as main() has it, and may write into it.
    std::vector<std::string> words{"program"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    // "-" first: words come back in place (code 1), so options may follow
    // them; ":" next: a missing value is told from an unknown option.
    std::string letters = "-:";
    std::vector<option> table;
    for (std::size_t index = 0; index < options.size(); ++index) {
        const LongOption& option = options[index];
        table.push_back({option.name, option.value ? required_argument : no_argument, nullptr,
                         kFirstOptionCode + static_cast<int>(index)});
        if (option.letter) letters += std::string(1, option.letter) + (option.value ? ":" : "");
    }
    table.push_back({});

    CommandLine line;
    opterr = 0;  // the caller words the mistakes
    optind = 0;  // a fresh start, however often this runs
    for (;;) {
        const int code = getopt_long(argc, argv.data(), letters.c_str(), table.data(), nullptr);
        if (code == -1) break;
        if (code == 1) {
            line.items.push_back({nullptr, optarg});
            continue;
        }
        const LongOption* option = optionOfCode(options, code == '?' || code == ':' ? optopt : code);
        if (code == ':' && option) {
            line.error = std::string("--") + option->name + " needs " + option->value;
        } else if (code == '?' && option && !option->value && optopt >= kFirstOptionCode) {
            line.error = std::string("--") + option->name + " takes no value";
        } else if (code == '?' || code == ':') {
            const bool letter = optopt > 0 && optopt < kFirstOptionCode;
            line.error = refusal(options, letter ? "-" + std::string(1, static_cast<char>(optopt))
                                                 : std::string(argv[static_cast<std::size_t>(optind - 1)]));
        } else {
            line.items.push_back({option, optarg ? optarg : ""});
            continue;
        }
        return line;
    }
    for (int index = optind; index < argc; ++index)
        line.items.push_back({nullptr, argv[static_cast<std::size_t>(index)]});
    return line;
}

}  // namespace quorbel
