/*
 * Turns JSON text into a JsonValue by recursive descent and turns text back into a JSON string
 * literal. JsonParser walks the text with one position that all of its methods share. It keeps
 * only the first error message. Each parse method returns nothing on failure, and callers pass
 * that straight up without adding a message of their own. parseJson builds a parser and reads one
 * document with it. JsonValue::member looks up a member by name, and jsonQuoted escapes text for
 * writing.
 */
#include "service_state/json_value.h"

#include <cstdio>
#include <cstdlib>

namespace quorbel {
namespace {

// Deep enough for the state file, shallow enough that hostile input cannot
// exhaust the stack.
constexpr int kDepthLimit = 32;

class JsonParser {
public:
    explicit JsonParser(std::string_view text) : text_(text) {}

    // One value, then only whitespace may follow. For example, "1 2" reads 1, skips to byte 2 and
    // fails with "text after the value at byte 2". The byte given is wherever parsing stopped.
    std::optional<JsonValue> document(std::string& error) {
        std::optional<JsonValue> value = parseValue(0);
        skipSpace();
        if (value && position_ != text_.size()) fail("text after the value");
        if (!error_.empty()) {
            error = error_ + " at byte " + std::to_string(position_);
            return std::nullopt;
        }
        return value;
    }

private:
    // Only the first failure is kept. The outer calls that return after an inner failure therefore
    // cannot replace the message that says where the fault was.
    std::optional<JsonValue> fail(const std::string& what) {
        if (error_.empty()) error_ = what;
        return std::nullopt;
    }

    void skipSpace() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\n' ||
                                            text_[position_] == '\r' || text_[position_] == '\t'))
            ++position_;
    }

    // substr stops at the end of the text, so a word that runs past the end simply does not match
    // and nothing moves.
    bool consume(std::string_view word) {
        if (text_.substr(position_, word.size()) != word) return false;
        position_ += word.size();
        return true;
    }

    // Each array or object passes depth + 1 to its items, so a value at depth 33 is refused before
    // anything is built for it.
    std::optional<JsonValue> parseValue(int depth) {
        if (depth > kDepthLimit) return fail("nested too deep");
        skipSpace();
        if (position_ >= text_.size()) return fail("unexpected end");
        const char first = text_[position_];
        if (first == '{') return parseObject(depth);
        if (first == '[') return parseArray(depth);
        if (first == '"') {
            std::optional<std::string> text = parseString();
            if (!text) return std::nullopt;
            return JsonValue(std::move(*text));
        }
        // Literals are tried before numbers, so any other character falls through to parseNumber,
        // which reports "unexpected character".
        if (consume("true")) return JsonValue(true);
        if (consume("false")) return JsonValue(false);
        if (consume("null")) return JsonValue();
        return parseNumber();
    }

    // Takes the longest run of sign, digit, dot and exponent characters, then requires strtod to
    // use all of it. "1.5e3" gives 1500, while "12-3" stops at '-' and fails as "bad number".
    std::optional<JsonValue> parseNumber() {
        const std::size_t start = position_;
        while (position_ < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[position_]) != std::string_view::npos)
            ++position_;
        if (start == position_) return fail("unexpected character");
        const std::string digits(text_.substr(start, position_ - start));
        char* end = nullptr;
        const double value = std::strtod(digits.c_str(), &end);
        if (end != digits.c_str() + digits.size()) return fail("bad number");
        return JsonValue(value);
    }

    // Expects to start on the opening quote. Unescaped bytes from 0x20 up, including non-ASCII
    // ones, are copied as they are. A backslash as the last byte leaves the loop and reports an
    // unterminated string.
    std::optional<std::string> parseString() {
        ++position_;  // the opening quote
        std::string result;
        while (position_ < text_.size()) {
            const char character = text_[position_++];
            if (character == '"') return result;
            if (static_cast<unsigned char>(character) < 0x20) return failText("control character in a string");
            if (character != '\\') {
                result += character;
                continue;
            }
            if (position_ >= text_.size()) break;
            const char escaped = text_[position_++];
            switch (escaped) {
                case '"': result += '"'; break;
                case '\\': result += '\\'; break;
                case '/': result += '/'; break;
                case 'b': result += '\b'; break;
                case 'f': result += '\f'; break;
                case 'n': result += '\n'; break;
                case 'r': result += '\r'; break;
                case 't': result += '\t'; break;
                case 'u':
                    if (!appendCodePoint(result)) return failText("bad \\u escape");
                    break;
                default: return failText("bad escape");
            }
        }
        return failText("unterminated string");
    }

    // fail has the same effect, but this one returns the string type that parseString needs.
    std::optional<std::string> failText(const std::string& what) {
        fail(what);
        return std::nullopt;
    }

    // Reads exactly four hex digits in either case and checks the length first, so it never reads
    // past the end. "00e9" gives 0xE9.
    std::optional<unsigned> hexQuad() {
        if (position_ + 4 > text_.size()) return std::nullopt;
        unsigned value = 0;
        for (int index = 0; index < 4; ++index) {
            const char digit = text_[position_++];
            value <<= 4;
            if (digit >= '0' && digit <= '9')
                value |= static_cast<unsigned>(digit - '0');
            else if (digit >= 'a' && digit <= 'f')
                value |= static_cast<unsigned>(digit - 'a' + 10);
            else if (digit >= 'A' && digit <= 'F')
                value |= static_cast<unsigned>(digit - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    bool appendCodePoint(std::string& result) {
        std::optional<unsigned> code = hexQuad();
        if (!code) return false;
        if (*code >= 0xD800 && *code < 0xDC00) {
            if (!consume("\\u")) return false;
            const std::optional<unsigned> low = hexQuad();
            if (!low || *low < 0xDC00 || *low >= 0xE000) return false;
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        } else if (*code >= 0xDC00 && *code < 0xE000) {
            return false;
        }
        const unsigned point = *code;
        // UTF-8 by range. For example, 0xE9 falls in the two-byte range and becomes 0xC3 0xA9.
        if (point < 0x80) {
            result += static_cast<char>(point);
        } else if (point < 0x800) {
            result += static_cast<char>(0xC0 | (point >> 6));
            result += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            result += static_cast<char>(0xE0 | (point >> 12));
            result += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | (point >> 18));
            result += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (point & 0x3F));
        }
        return true;
    }

    // Starts on '['. After each item comes either ']' or ','. A trailing comma, as in "[1,]",
    // sends ']' to parseValue, which fails with "unexpected character".
    std::optional<JsonValue> parseArray(int depth) {
        ++position_;
        JsonValue::Array items;
        skipSpace();
        // Built in place: gcc 12 at -O3 takes a moved-from temporary JsonValue
        // for uninitialised (-Wmaybe-uninitialized) and fails the release build.
        if (consume("]")) return std::optional<JsonValue>(std::in_place, std::move(items));
        for (;;) {
            std::optional<JsonValue> item = parseValue(depth + 1);
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
            skipSpace();
            if (consume("]")) return std::optional<JsonValue>(std::in_place, std::move(items));
            if (!consume(",")) return fail("expected , or ]");
        }
    }

    // Starts on '{'. Member names go through parseString, so they are unescaped just like string
    // values.
    std::optional<JsonValue> parseObject(int depth) {
        ++position_;
        JsonValue::Object members;
        skipSpace();
        if (consume("}")) return std::optional<JsonValue>(std::in_place, std::move(members));
        for (;;) {
            skipSpace();
            if (position_ >= text_.size() || text_[position_] != '"') return fail("expected a member name");
            std::optional<std::string> name = parseString();
            if (!name) return std::nullopt;
            skipSpace();
            if (!consume(":")) return fail("expected :");
            std::optional<JsonValue> value = parseValue(depth + 1);
            if (!value) return std::nullopt;
            // When a name appears twice, the later value replaces the earlier one, so
            // {"a":1,"a":2} holds a = 2.
            members.insert_or_assign(std::move(*name), std::move(*value));
            skipSpace();
            if (consume("}")) return std::optional<JsonValue>(std::in_place, std::move(members));
            if (!consume(",")) return fail("expected , or }");
        }
    }

    // A view only, so the parsed text must outlive the parser. parseJson keeps both inside one
    // expression.
    std::string_view text_;
    std::size_t position_ = 0;
    std::string error_;
};

}  // namespace

// The map's std::less<> comparator lets a string_view look up a member without building a string.
const JsonValue* JsonValue::member(std::string_view name) const {
    const Object* members = object();
    if (!members) return nullptr;
    const auto found = members->find(name);
    return found == members->end() ? nullptr : &found->second;
}

std::optional<JsonValue> parseJson(std::string_view text, std::string& error) {
    return JsonParser(text).document(error);
}

std::string jsonQuoted(std::string_view text) {
    std::string result = "\"";
    for (const char character : text) {
        switch (character) {
            case '"': result += "\\\""; break;
            case '\\': result += "\\\\"; break;
            case '\n': result += "\\n"; break;
            case '\r': result += "\\r"; break;
            case '\t': result += "\\t"; break;
            default:
                if (static_cast<unsigned char>(character) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(character));
                    result += escaped;
                } else {
                    result += character;
                }
        }
    }
    return result + "\"";
}

}  // namespace quorbel
