#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/code_page.h"

// The pieces of the text-file conversions that code_page.h builds on: the
// UTF-8 checks are the same on every system, the UTF-16 conversions are the
// system's own.
namespace quorbel {

// The length of the well-formed UTF-8 sequence at the start of `bytes`
// (no overlong forms, surrogates or values past U+10FFFF), or 0 when none
// starts there.
std::size_t utf8SequenceLength(std::string_view bytes);

// The code point of a sequence that utf8SequenceLength accepted.
char32_t utf8CodePoint(std::string_view sequence);

void appendUtf8(std::string& text, char32_t codePoint);

// UTF-16 bytes in the encoding's byte order (without the byte order mark)
// to UTF-8, or nothing when the system cannot convert them.
std::optional<std::string> fromUtf16Bytes(std::string_view bytes, TextEncoding encoding);

// UTF-8 to UTF-16 bytes in the encoding's byte order; a byte that is not
// part of valid UTF-8 becomes '?'.
std::string toUtf16Bytes(std::string_view utf8, TextEncoding encoding);

}  // namespace quorbel
