/*
 * Reads and edits one value in INI text while keeping every other byte of the document as it was.
 * The text is split into classified lines (blank, comment, section, key) that are views into the
 * caller's document, so that document must outlive them. findSection locates the first section
 * whose name matches, compared case-insensitively in ASCII only, and the first matching key in it.
 * findIniValue decodes that key's value; setIniValue rebuilds the document line by line, replacing
 * the key's line, inserting after the section's last key, or appending a new section at the end.
 * checkIniEntry rejects names and values that would break this line structure.
 */
#include "hostdata/ini_document.h"

#include <cstddef>
#include <vector>

namespace quorbel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Ctrl-Z is an old editor's end-of-file mark, left after the last value.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1A'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters fold, so bytes of multi-byte UTF-8 letters must match exactly.
bool sameName(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (lowerAscii(left[index]) != lowerAscii(right[index])) return false;
    }
    return true;
}

enum class LineKind { Blank, Comment, Section, Key };

struct Line {
    std::string_view content;  // without its line ending
    std::string_view ending;   // "\n", "\r\n", "\r" or "" for a last line without one
    LineKind kind = LineKind::Blank;
    std::string_view name;                  // of a section or key
    std::optional<std::string_view> value;  // raw text after '=' of a key line that has one
};

Line classify(std::string_view content, std::string_view ending) {
    Line line;
    line.content = content;
    line.ending = ending;
    // Nothing after a NUL on the line is read.
    const std::string_view text = trim(content.substr(0, content.find('\0')));
    // The last ']' ends the name: "[ Main ] ; note" names section "Main", and anything after that
    // bracket is ignored.
    const std::size_t lastBracket = text.rfind(']');
    if (text.empty()) {
        line.kind = LineKind::Blank;
    } else if (text.front() == ';') {
        line.kind = LineKind::Comment;
    } else if (text.front() == '[' && lastBracket != std::string_view::npos) {
        line.kind = LineKind::Section;
        line.name = trim(text.substr(1, lastBracket - 1));
    } else {
        // Any other line is a key, "[name" without its "]" too; a line
        // without '=' is a key that has no value.
        line.kind = LineKind::Key;
        // Only the first '=' splits, so "a=b=c" has name "a" and value "b=c", and "=x" is a key
        // with an empty name.
        const std::size_t equals = text.find('=');
        line.name = trim(text.substr(0, equals));
        if (equals != std::string_view::npos) line.value = text.substr(equals + 1);
    }
    return line;
}

// The document's lines, broken at LF, CRLF and a lone CR; a byte order mark
// before the first is left out.
std::vector<Line> splitLines(std::string_view body) {
    std::vector<Line> lines;
    while (!body.empty()) {
        // Example: "a\r\rb" gives "a" ending "\r", "" ending "\r", and "b" with no ending. An
        // empty body gives no lines, and a final line break does not add an empty line after it.
        const std::size_t lineBreak = body.find_first_of("\r\n");
        if (lineBreak == std::string_view::npos) {
            lines.push_back(classify(body, {}));
            break;
        }
        const bool crlf = body.substr(lineBreak, 2) == "\r\n";
        const std::size_t endingLength = crlf ? 2 : 1;
        lines.push_back(classify(body.substr(0, lineBreak), body.substr(lineBreak, endingLength)));
        body.remove_prefix(lineBreak + endingLength);
    }
    return lines;
}

std::string_view withoutByteOrderMark(std::string_view document) {
    if (document.substr(0, kByteOrderMark.size()) == kByteOrderMark) document.remove_prefix(kByteOrderMark.size());
    return document;
}

std::string decodeValue(std::string_view raw) {
    std::string_view value = trim(raw);
    // Quotes come off only when both ends match and after trimming, so " 'x' " becomes x, inner
    // blanks in "\" a \"" are kept, and "\"x'" stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

std::string encodeValue(std::string_view value) {
    const bool enclosed =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    // A value is quoted exactly when decodeValue would otherwise change it: " a" is written as "\"
    // a\"", and 'x' as "\"'x'\"", which decodes back to 'x'.
    if (trim(value) != value || enclosed) return "\"" + std::string(value) + "\"";
    return std::string(value);
}

// Where a section's lines are: its header, its last key-like line, and the
// line after it ends.
struct SectionSpan {
    std::size_t header = 0;
    std::size_t lastEntry = 0;  // the header when the section has no entries
    std::size_t end = 0;
    std::optional<std::size_t> key;
};

// Only the first section with the name is searched, and only its first matching key. lastEntry
// counts key lines only, so comments and blanks after the last key stay after an inserted entry.
std::optional<SectionSpan> findSection(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    std::optional<SectionSpan> span;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const Line& line = lines[index];
        if (line.kind == LineKind::Section) {
            if (span) {
                span->end = index;
                return span;
            }
            if (sameName(line.name, section)) span = SectionSpan{index, index, lines.size(), std::nullopt};
        } else if (span && line.kind == LineKind::Key) {
            span->lastEntry = index;
            if (!span->key && sameName(line.name, key)) span->key = index;
        }
    }
    return span;
}

std::string_view documentLineEnding(const std::vector<Line>& lines, std::string_view newLineEnding) {
    // New lines follow the first line's ending, so a CRLF file stays CRLF; an empty document, or
    // one of a single line with no ending, uses the caller's newLineEnding.
    if (!lines.empty() && !lines.front().ending.empty()) return lines.front().ending;
    return newLineEnding;
}

// The ending of a line put in before `next`: a lone CR there would join an
// empty LF line after it into one CRLF break, and that line would be lost.
std::string_view endingBefore(std::string_view ending, const Line* next) {
    // Example: after inserting an entry ending in "\r", an empty next line ending in "\n" would
    // read back as one CRLF break, so "\r\n" is written instead.
    if (ending == "\r" && next && next->content.empty() && next->ending == "\n") return "\r\n";
    return ending;
}

bool hasAny(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

Status checkName(std::string_view what, std::string_view name, std::string_view forbidden) {
    const bool valid =
        !name.empty() && trim(name) == name && !hasAny(name, forbidden) && name.front() != '[' && name.front() != ';';
    if (valid) return Status::success();
    Reason reason = Reason::of(ReasonKind::BadIniName);
    reason.other = std::string(what);
    reason.text = std::string(name);
    return Status::failure(std::move(reason));
}

}  // namespace

std::optional<std::string> findIniValue(std::string_view document, std::string_view section, std::string_view key) {
    const std::vector<Line> lines = splitLines(withoutByteOrderMark(document));
    const auto span = findSection(lines, section, key);
    if (!span || !span->key) return std::nullopt;
    const Line& line = lines[*span->key];
    if (!line.value) return std::nullopt;
    return decodeValue(*line.value);
}

Status checkIniEntry(std::string_view section, std::string_view key, std::string_view value) {
    using namespace std::string_view_literals;
    // The sv literals keep the NUL inside the forbidden set; classify stops reading a line at a
    // NUL, a ']' in a section name would move the closing bracket, and the first '=' in a key line
    // ends the key.
    if (Status status = checkName("section", section, "\r\n\0]"sv); !status) return status;
    if (Status status = checkName("key", key, "\r\n\0="sv); !status) return status;
    if (hasAny(value, "\r\n\0"sv)) {
        Reason reason = Reason::of(ReasonKind::ValueHasLineBreak);
        reason.other = std::string(key);
        return Status::failure(std::move(reason));
    }
    return Status::success();
}

std::string setIniValue(std::string_view document, std::string_view section, std::string_view key,
                        std::string_view value, std::string_view newLineEnding) {
    const std::string_view body = withoutByteOrderMark(document);
    // The mark's bytes are put back unchanged at the start of the output.
    const std::string_view byteOrderMark = document.substr(0, document.size() - body.size());
    const std::vector<Line> lines = splitLines(body);
    const std::string_view ending = documentLineEnding(lines, newLineEnding);
    const auto span = findSection(lines, section, key);

    std::string output(byteOrderMark);
    auto appendLine = [&output](std::string_view content, std::string_view lineEnding) {
        output.append(content);
        output.append(lineEnding);
    };
    // An existing key keeps its own spelling: setting "port" over "Port=1" writes "Port=" followed
    // by the new value.
    const std::string entry = std::string(span && span->key ? lines[*span->key].name : key) + "=" + encodeValue(value);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const Line& line = lines[index];
        if (span && span->key == index) {
            // The replaced line keeps its original ending.
            appendLine(entry, line.ending);
            continue;
        }
        const bool insertAfter = span && !span->key && index == span->lastEntry;
        // When the section's last key is the document's final line and has no ending, it gets one
        // before the new entry follows it.
        appendLine(line.content, insertAfter && line.ending.empty() ? ending : line.ending);
        if (insertAfter) {
            const Line* next = index + 1 < lines.size() ? &lines[index + 1] : nullptr;
            appendLine(entry, endingBefore(ending, next));
        }
    }
    if (!span) {
        // The last line gets an ending first, so the new section's header starts its own line; an
        // empty document yields just the header and the entry.
        if (!lines.empty() && lines.back().ending.empty()) output.append(ending);
        appendLine("[" + std::string(section) + "]", ending);
        appendLine(entry, ending);
    }
    return output;
}

}  // namespace quorbel
