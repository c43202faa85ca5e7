#include <windows.h>

#include <climits>
#include <cstddef>
#include <optional>

#include "hostdata/code_page.h"
#include "hostdata/unicode_text.h"

namespace quorbel {
namespace {

constexpr UINT kCodePage936 = 936;
// GB18030. Windows has it; Wine 8 does not.
constexpr UINT kCodePageGb18030 = 54936;
constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kEuroSign = 0x20AC;

bool hasGb18030() {
    static const bool available = ::IsValidCodePage(kCodePageGb18030) != FALSE;
    return available;
}

// GB18030 where the system has it, else code page 936 with its two-byte
// characters only.
UINT codePage() { return hasGb18030() ? kCodePageGb18030 : kCodePage936; }

bool isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool inRange(char c, unsigned char low, unsigned char high) {
    const auto value = static_cast<unsigned char>(c);
    return value >= low && value <= high;
}

bool isLeadByte(char c) { return inRange(c, 0x81, 0xFE); }
bool isTrailByte(char c) { return inRange(c, 0x40, 0x7E) || inRange(c, 0x80, 0xFE); }
bool isDigitByte(char c) { return inRange(c, 0x30, 0x39); }

// The length of the double- or four-byte character the bytes start with,
// judged by its form alone, or 0. The system's tables are not asked about
// malformed bytes: they turn some into private-use characters (Wine reads
// 0xFF as U+F8F5) where iconv on Linux says they are bad.
std::size_t multiByteLength(std::string_view bytes) {
    if (bytes.size() < 2 || !isLeadByte(bytes[0])) return 0;
    if (isTrailByte(bytes[1])) return 2;
    if (bytes.size() >= 4 && isDigitByte(bytes[1]) && isLeadByte(bytes[2]) && isDigitByte(bytes[3])) return 4;
    return 0;
}

// One character through the system's table; nothing when it has none.
std::optional<std::wstring> decodeCharacter(std::string_view character) {
    if (character.size() == 4 && !hasGb18030()) return std::nullopt;
    wchar_t wide[4] = {};
    const int count = ::MultiByteToWideChar(codePage(), MB_ERR_INVALID_CHARS, character.data(),
                                            static_cast<int>(character.size()), wide, 4);
    if (count <= 0) return std::nullopt;
    return std::wstring(wide, static_cast<std::size_t>(count));
}

void appendUtf16(std::string& text, std::wstring_view units) {
    std::size_t index = 0;
    while (index < units.size()) {
        const char32_t unit = units[index++];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && index < units.size() && units[index] >= 0xDC00 && units[index] <= 0xDFFF) {
            const char32_t low = units[index++];
            appendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(text, kReplacementCharacter);
        } else {
            appendUtf8(text, unit);
        }
    }
}

// One code point in the code page, or nothing when the system cannot write it.
std::optional<std::string> encodeCodePoint(char32_t codePoint) {
    wchar_t units[2] = {};
    int unitCount = 1;
    if (codePoint >= 0x10000) {
        units[0] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        unitCount = 2;
    } else {
        units[0] = static_cast<wchar_t>(codePoint);
    }
    char bytes[8] = {};
    // GB18030 takes no flags and reports no default character: it can write every code point.
    BOOL usedDefault = FALSE;
    const bool gb18030 = hasGb18030();
    const int count = ::WideCharToMultiByte(codePage(), gb18030 ? 0 : WC_NO_BEST_FIT_CHARS, units, unitCount, bytes,
                                            sizeof bytes, nullptr, gb18030 ? nullptr : &usedDefault);
    if (count <= 0 || usedDefault) return std::nullopt;
    return std::string(bytes, static_cast<std::size_t>(count));
}

void appendUtf16Bytes(std::string& output, char32_t unit, TextEncoding encoding) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    if (encoding == TextEncoding::Utf16LittleEndian) {
        output.push_back(low);
        output.push_back(high);
    } else {
        output.push_back(high);
        output.push_back(low);
    }
}

}  // namespace

// Each byte that is not part of a character becomes U+FFFD and reading goes
// on after it, as with iconv on Linux.
std::string fromCodePage936(std::string_view bytes) {
    if (isAscii(bytes)) return std::string(bytes);
    std::string output;
    while (!bytes.empty()) {
        const char byte = bytes.front();
        if (!inRange(byte, 0x80, 0xFF)) {
            output.push_back(byte);
            bytes.remove_prefix(1);
            continue;
        }
        // 0x80 is code page 936's euro sign, A2 E3 GB18030's.
        if (byte == '\x80' || bytes.starts_with("\xA2\xE3")) {
            appendUtf8(output, kEuroSign);
            bytes.remove_prefix(byte == '\x80' ? 1 : 2);
            continue;
        }
        const std::size_t length = multiByteLength(bytes);
        const std::optional<std::wstring> decoded =
            length == 0 ? std::nullopt : decodeCharacter(bytes.substr(0, length));
        if (decoded) {
            appendUtf16(output, *decoded);
            bytes.remove_prefix(length);
        } else {
            appendUtf8(output, kReplacementCharacter);
            bytes.remove_prefix(1);
        }
    }
    return output;
}

// ASCII is the same in all three encodings, and addresses are ASCII.
std::string toCodePage936(std::string_view utf8) {
    if (isAscii(utf8)) return std::string(utf8);
    std::string output;
    while (!utf8.empty()) {
        const std::size_t length = utf8SequenceLength(utf8);
        if (length == 0) {
            output.push_back('?');
            utf8.remove_prefix(1);
            continue;
        }
        const char32_t codePoint = utf8CodePoint(utf8.substr(0, length));
        utf8.remove_prefix(length);
        if (codePoint < 0x80) {
            output.push_back(static_cast<char>(codePoint));
        } else if (codePoint == kEuroSign) {
            output.push_back('\x80');  // where code page 936 has it; GB18030 would write A2 E3
        } else {
            output.append(encodeCodePoint(codePoint).value_or("?"));
        }
    }
    return output;
}

// An odd last byte and a lone surrogate read as U+FFFD.
std::optional<std::string> fromUtf16Bytes(std::string_view bytes, TextEncoding encoding) {
    std::wstring units;
    units.reserve(bytes.size() / 2);
    for (std::size_t index = 0; index + 1 < bytes.size(); index += 2) {
        const auto first = static_cast<unsigned char>(bytes[index]);
        const auto second = static_cast<unsigned char>(bytes[index + 1]);
        units.push_back(static_cast<wchar_t>(encoding == TextEncoding::Utf16LittleEndian ? first | (second << 8)
                                                                                         : (first << 8) | second));
    }
    std::string text;
    appendUtf16(text, units);
    if (bytes.size() % 2 != 0) appendUtf8(text, kReplacementCharacter);
    return text;
}

std::string toUtf16Bytes(std::string_view utf8, TextEncoding encoding) {
    std::string output;
    while (!utf8.empty()) {
        const std::size_t length = utf8SequenceLength(utf8);
        const char32_t codePoint = length == 0 ? U'?' : utf8CodePoint(utf8.substr(0, length));
        utf8.remove_prefix(length == 0 ? 1 : length);
        if (codePoint >= 0x10000) {
            appendUtf16Bytes(output, 0xD800 + ((codePoint - 0x10000) >> 10), encoding);
            appendUtf16Bytes(output, 0xDC00 + ((codePoint - 0x10000) & 0x3FF), encoding);
        } else {
            appendUtf16Bytes(output, codePoint, encoding);
        }
    }
    return output;
}

}  // namespace quorbel
