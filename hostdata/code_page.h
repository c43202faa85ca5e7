#pragma once

#include <string>
#include <string_view>

namespace quorbel {

// Text is UTF-8 in memory and code page 936 in the files the program shares
// with its older installations. Both directions go through GB18030, a
// superset of code page 936: every code-page-936 character keeps its bytes
// and no character is lost on the way out.

// UTF-8 to code page 936 bytes, in GB18030 for a character code page 936
// lacks. The euro sign is written as 0x80, where code page 936 has it. A
// byte that is not part of valid UTF-8 becomes '?'.
std::string toCodePage936(std::string_view utf8);

// Code page 936 (read as GB18030) to UTF-8. Each byte that cannot be decoded
// becomes U+FFFD; the single byte 0x80 reads as U+20AC, as code page 936 has
// it, and so does GB18030's A2 E3.
std::string fromCodePage936(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// How a text file's bytes were found to be written, so that it can be
// written back the same way.
enum class TextEncoding {
    Utf8,                      // also every file of plain ASCII, and a new file
    Utf8WithMark,              // UTF-8 after a UTF-8 byte order mark
    Utf16LittleEndian,         // after its byte order mark
    Utf16BigEndian,            // after its byte order mark
    CodePage936,               // any other bytes
    CodePage936AfterUtf8Mark,  // a UTF-8 byte order mark, then bytes that are not UTF-8
};

struct DecodedText {
    std::string text;  // UTF-8, without the byte order mark
    TextEncoding encoding = TextEncoding::Utf8;
};

// Text files written on Linux are UTF-8. One that is not is read as UTF-16
// when it starts with a UTF-16 byte order mark, and otherwise as code page
// 936 (after a UTF-8 byte order mark, if it has one).
DecodedText decodeTextFile(std::string_view bytes);

// The UTF-8 text as a file's bytes in the encoding, with its byte order
// mark. A byte that is not part of valid UTF-8 becomes '?' in UTF-16 and
// code page 936.
std::string encodeTextFile(std::string_view utf8, TextEncoding encoding);

// The text of decodeTextFile.
std::string textFileAsUtf8(std::string_view bytes);

}  // namespace quorbel
