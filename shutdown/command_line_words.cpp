/*
 * Splits a command line into words by the Windows runtime's rules, and quotes one argument so that
 * those rules read it back unchanged. The program word only toggles grouping at quotes. Each later
 * argument applies the rules for backslashes before a quote. textAfterProgram gives the text after
 * the program word, and resolveCommandLine passes that on unchanged.
 */
#include "shutdown/command_line.h"

namespace quorbel {
namespace {

bool isBlank(char character) { return character == ' ' || character == '\t'; }

std::size_t skipBlanks(std::string_view text, std::size_t position) {
    while (position < text.size() && isBlank(text[position])) ++position;
    return position;
}

// Backslashes are literal here and quotes are dropped: `"C:\a b"\x.exe` gives C:\a b\x.exe.
std::size_t readProgramWord(std::string_view text, std::size_t position, std::string& word) {
    bool grouped = false;
    for (; position < text.size(); ++position) {
        const char character = text[position];
        if (character == '"') {
            grouped = !grouped;
            continue;
        }
        if (!grouped && isBlank(character)) break;
        word += character;
    }
    return position;
}

std::size_t readArgumentWord(std::string_view text, std::size_t position, std::string& word) {
    bool grouped = false;
    while (position < text.size()) {
        std::size_t backslashes = 0;
        while (position < text.size() && text[position] == '\\') {
            ++backslashes;
            ++position;
        }
        const bool beforeQuote = position < text.size() && text[position] == '"';
        word.append(beforeQuote ? backslashes / 2 : backslashes, '\\');
        if (beforeQuote) {
            // An odd count escapes the quote: `a\\\"b` gives a\"b. Inside a group, `""` gives one
            // quote and the group stays open.
            const bool literal = backslashes % 2 == 1;
            const bool doubled = !literal && grouped && position + 1 < text.size() && text[position + 1] == '"';
            if (literal || doubled) word += '"';
            if (!literal && !doubled) grouped = !grouped;
            position += doubled ? 2 : 1;
            continue;
        }
        if (position >= text.size() || (!grouped && isBlank(text[position]))) break;
        word += text[position++];
    }
    return position;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view text) {
    std::vector<std::string> words;
    std::size_t position = skipBlanks(text, 0);
    // Blank or empty text gives no words at all.
    if (position == text.size()) return words;
    std::string program;
    position = readProgramWord(text, position, program);
    words.push_back(std::move(program));
    while ((position = skipBlanks(text, position)) < text.size()) {
        std::string word;
        position = readArgumentWord(text, position, word);
        words.push_back(std::move(word));
    }
    return words;
}

std::string_view textAfterProgram(std::string_view text) {
    std::string program;
    // The blanks after the program word are kept, so the rest can be appended straight after a
    // quoted file name.
    return text.substr(readProgramWord(text, skipBlanks(text, 0), program));
}

// The result is always quoted, so an empty argument becomes `""` and still counts as a word.
std::string quoteCommandLineArgument(std::string_view argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char character : argument) {
        if (character == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(character == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        quoted += character;
        backslashes = 0;
    }
    // Doubled too before the closing quote, so that it stays a closing one.
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

}  // namespace quorbel
