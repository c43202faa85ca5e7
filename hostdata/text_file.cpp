/*
 * Decodes and encodes the bytes of a settings text file. A UTF-16 byte order mark, a UTF-8 mark,
 * or valid UTF-8 decides how the bytes are read, and code page 936 is the fallback. The encoding
 * found is returned beside the UTF-8 text, so encodeTextFile can write the edited text back the
 * same way. The UTF-8 checks here are strict: utf8SequenceLength accepts a sequence only if its
 * lead byte and second byte fit together, and isValidUtf8 walks the input one sequence at a time.
 */
#include <utility>

#include "hostdata/code_page.h"
#include "hostdata/unicode_text.h"

namespace quorbel {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";

// Bytes 0x80 to 0xC1 give 0 because they are continuation bytes or leads of overlong two-byte
// forms. Bytes from 0xF5 up would start values past U+10FFFF.
std::size_t leadLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The second byte's range depends on the lead byte; this rules out overlong
// forms, surrogates and values past U+10FFFF.
bool secondByteAllowed(unsigned char lead, unsigned char second) {
    // For example, E0 80 80 would be an overlong encoding of U+0000, so E0 needs A0..BF. ED A0..BF
    // would encode the surrogates D800..DFFF. F0 needs 90 or more to avoid overlong forms, and F4
    // stops at 8F so that the value stays at or below U+10FFFF.
    switch (lead) {
        case 0xE0: return second >= 0xA0 && second <= 0xBF;
        case 0xED: return second >= 0x80 && second <= 0x9F;
        case 0xF0: return second >= 0x90 && second <= 0xBF;
        case 0xF4: return second >= 0x80 && second <= 0x8F;
        default: return isContinuation(second);
    }
}

std::string_view utf16Mark(TextEncoding encoding) {
    return encoding == TextEncoding::Utf16LittleEndian ? kUtf16LittleEndianMark : kUtf16BigEndianMark;
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const std::size_t length = leadLength(lead);
    // A sequence that the lead byte says runs past the end of the input is refused rather than
    // read out of bounds.
    if (length == 0 || length > bytes.size()) return 0;
    if (length > 1 && !secondByteAllowed(lead, static_cast<unsigned char>(bytes[1]))) return 0;
    for (std::size_t index = 2; index < length; ++index) {
        if (!isContinuation(static_cast<unsigned char>(bytes[index]))) return 0;
    }
    return length;
}

char32_t utf8CodePoint(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return lead;
    // The lead keeps only its payload bits. For C3 A9, 0xC3 & 0x1F = 0x03, and (0x03 << 6) | (0xA9
    // & 0x3F) = 0xE9.
    char32_t codePoint = lead & (0x7F >> sequence.size());
    for (std::size_t index = 1; index < sequence.size(); ++index) {
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(sequence[index]) & 0x3F);
    }
    return codePoint;
}

// The inverse of utf8CodePoint: U+00E9 becomes C3 A9. The code point is not checked, and values
// from 0x10000 up all take the four-byte form.
void appendUtf8(std::string& text, char32_t codePoint) {
    auto byte = [](char32_t value) { return static_cast<char>(value); };
    if (codePoint < 0x80) {
        text.push_back(byte(codePoint));
    } else if (codePoint < 0x800) {
        text.push_back(byte(0xC0 | (codePoint >> 6)));
        text.push_back(byte(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        text.push_back(byte(0xE0 | (codePoint >> 12)));
        text.push_back(byte(0x80 | ((codePoint >> 6) & 0x3F)));
        text.push_back(byte(0x80 | (codePoint & 0x3F)));
    } else {
        text.push_back(byte(0xF0 | (codePoint >> 18)));
        text.push_back(byte(0x80 | ((codePoint >> 12) & 0x3F)));
        text.push_back(byte(0x80 | ((codePoint >> 6) & 0x3F)));
        text.push_back(byte(0x80 | (codePoint & 0x3F)));
    }
}

// Empty input counts as valid UTF-8.
bool isValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = utf8SequenceLength(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

DecodedText decodeTextFile(std::string_view bytes) {
    // Windows also keeps such files in UTF-16, marked by a byte order mark.
    for (const TextEncoding encoding : {TextEncoding::Utf16LittleEndian, TextEncoding::Utf16BigEndian}) {
        if (!bytes.starts_with(utf16Mark(encoding))) continue;
        if (auto text = fromUtf16Bytes(bytes.substr(utf16Mark(encoding).size()), encoding)) {
            return {std::move(*text), encoding};
        }
    }
    if (bytes.starts_with(kUtf8Mark)) {
        // An editor's mark before text that Windows then wrote in code page 936.
        const std::string_view body = bytes.substr(kUtf8Mark.size());
        if (isValidUtf8(body)) return {std::string(body), TextEncoding::Utf8WithMark};
        return {fromCodePage936(body), TextEncoding::CodePage936AfterUtf8Mark};
    }
    // Plain ASCII is valid UTF-8 and so reads as Utf8 here. The caller decides how such a file is
    // written back.
    if (isValidUtf8(bytes)) return {std::string(bytes), TextEncoding::Utf8};
    return {fromCodePage936(bytes), TextEncoding::CodePage936};
}

// Mirrors decodeTextFile, so that each encoding it reports is written back with the same mark in
// front.
std::string encodeTextFile(std::string_view utf8, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8: return std::string(utf8);
        case TextEncoding::Utf8WithMark: return std::string(kUtf8Mark) + std::string(utf8);
        case TextEncoding::Utf16LittleEndian:
        case TextEncoding::Utf16BigEndian: return std::string(utf16Mark(encoding)) + toUtf16Bytes(utf8, encoding);
        case TextEncoding::CodePage936: return toCodePage936(utf8);
        case TextEncoding::CodePage936AfterUtf8Mark: return std::string(kUtf8Mark) + toCodePage936(utf8);
    }
    // Reached only for a value outside the listed encodings.
    return std::string(utf8);
}

// Drops the encoding found and keeps only the text.
std::string textFileAsUtf8(std::string_view bytes) { return decodeTextFile(bytes).text; }

}  // namespace quorbel
