/*
 * Checks conversion between UTF-8 and code page 936 in both directions, and the UTF-8 validator.
 * It also checks the text-file decoder, which picks an encoding from a byte order mark or the
 * content, and the encoder that writes text back the same way. Rows that need four-byte sequences
 * are skipped where the system converter lacks code page 54936. Each parameterised row is a round
 * trip, so decoding and encoding must both match its bytes exactly.
 */
#include "hostdata/code_page.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorbel {
namespace {

// What a row needs of the system's converters.
enum class Needs {
    CodePage936,
    FourByteGb18030,  // GB18030's four-byte sequences: Windows' code page 54936
};

// Wine 8 lacks code page 54936 and with it every character outside code page 936.
bool systemConverts(Needs needs) {
#ifdef _WIN32
    // Outside Windows every row runs, so the conversions there rely on no system code page.
    return needs != Needs::FourByteGb18030 || ::IsValidCodePage(54936);
#else
    (void)needs;
    return true;
#endif
}

constexpr const char* kNoGb18030 = "this system has no code page 54936 (GB18030), as under Wine 8";

// One row: the UTF-8 text, its code page 936 bytes, and what the system must support for the row
// to run.
struct Character {
    std::string utf8;
    std::string codePage936;
    Needs needs = Needs::CodePage936;
};

class CodePageTest : public ::testing::TestWithParam<Character> {};

// Both directions are checked against one row, so each row is a round trip. The empty row checks
// that empty input gives empty output.
TEST_P(CodePageTest, ConvertsBothWays) {
    if (!systemConverts(GetParam().needs)) GTEST_SKIP() << kNoGb18030;
    EXPECT_EQ(toCodePage936(GetParam().utf8), GetParam().codePage936);
    EXPECT_EQ(fromCodePage936(GetParam().codePage936), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Characters, CodePageTest,
                         ::testing::Values(Character{"192.168.1.1", "192.168.1.1"},
                                           Character{"测试主机", "\xB2\xE2\xCA\xD4\xD6\xF7\xBB\xFA"},
                                           Character{"乗", "\x81\x5C"},  // second byte is a backslash
                                           Character{"€", "\x80"},       // where code page 936 has it
                                           Character{"测€试", "\xB2\xE2\x80\xCA\xD4"},
                                           Character{"😀", "\x94\x39\xFC\x36",
                                                     Needs::FourByteGb18030},  // outside code page 936, kept by GB18030
                                           Character{"", ""}));

// A sequence that cannot be decoded becomes one U+FFFD while the decodable bytes around it are
// kept. The two string literals are split so that the "b" is not read as part of the hex escape.
TEST(CodePageTest, UndecodableBytesBecomeReplacementCharacters) {
    EXPECT_EQ(fromCodePage936("a\xFF"
                              "b"),
              "a\uFFFDb");
    EXPECT_EQ(fromCodePage936("a\x81"), "a\uFFFD");    // lead byte at the end
    EXPECT_EQ(fromCodePage936("\x81 b"), "\uFFFD b");  // a bad pair keeps its second byte
    EXPECT_EQ(fromCodePage936("\x80"), "€");           // code page 936's one single-byte extra
    EXPECT_EQ(fromCodePage936("\xA2\xE3"), "€");       // and GB18030's form of it
}

// Text that is not valid UTF-8 is written with "?" in place of each rejected byte. The three bytes
// of the surrogate give three question marks.
TEST(CodePageTest, InvalidUtf8IsWrittenAsQuestionMarks) {
    EXPECT_EQ(toCodePage936("a\xC3"
                            "b"),
              "a?b");
    EXPECT_EQ(toCodePage936("\xED\xA0\x80"), "???");  // a surrogate
}

TEST(CodePageTest, RecognisesUtf8) {
    EXPECT_TRUE(isValidUtf8("plain 测试 😀"));
    // The last pair is the code page 936 form of a character used above, so text in that code page
    // is not taken for UTF-8.
    for (const std::string bad : {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xB2\xE2"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << ::testing::PrintToString(bad);
    }
    EXPECT_EQ(textFileAsUtf8("path=测试"), "path=测试");
    EXPECT_EQ(textFileAsUtf8("path=\xB2\xE2\xCA\xD4"), "path=测试");
    // The UTF-16 inputs are built with explicit lengths (8 and 9) because they hold zero bytes
    // that would end a C string. A lone last byte becomes U+FFFD.
    EXPECT_EQ(textFileAsUtf8(std::string("\xFF\xFEr\0=\0\x4B\x6D", 8)), "r=测");
    EXPECT_EQ(textFileAsUtf8(std::string("\xFE\xFF\0r\0=\x6D\x4B\0", 9)), "r=测\uFFFD");  // odd last byte
}

// One file: its bytes on disk, the text decoded from them, and the encoding to write it back with.
struct TextFile {
    std::string bytes;
    std::string text;
    TextEncoding encoding;
    Needs needs = Needs::CodePage936;
};

class TextFileTest : public ::testing::TestWithParam<TextFile> {};

// Encoding the decoded text with the reported encoding must give the original bytes, so a file
// saved back keeps its mark and encoding.
TEST_P(TextFileTest, DecodesAndEncodesBackToTheSameBytes) {
    if (!systemConverts(GetParam().needs)) GTEST_SKIP() << kNoGb18030;
    const DecodedText decoded = decodeTextFile(GetParam().bytes);
    EXPECT_EQ(decoded.text, GetParam().text);
    EXPECT_EQ(decoded.encoding, GetParam().encoding);
    EXPECT_EQ(encodeTextFile(GetParam().text, GetParam().encoding), GetParam().bytes);
}

// The row with an embedded zero keeps it in the text (length 3), so decoding does not stop at zero
// characters.
INSTANTIATE_TEST_SUITE_P(
    Files, TextFileTest,
    ::testing::Values(
        TextFile{"", "", TextEncoding::Utf8}, TextFile{"r=测", "r=测", TextEncoding::Utf8},
        TextFile{"\xEF\xBB\xBFr=测", "r=测", TextEncoding::Utf8WithMark},
        TextFile{std::string("\xFF\xFEr\0=\0\x4B\x6D\x3D\xD8\x00\xDE", 12), "r=测😀", TextEncoding::Utf16LittleEndian},
        TextFile{std::string("\xFE\xFF\0r\0=\x6D\x4B\xD8\x3D\xDE\x00", 12), "r=测😀", TextEncoding::Utf16BigEndian},
        TextFile{std::string("\xFF\xFEr\0\0\0x\0", 8), std::string("r\0x", 3), TextEncoding::Utf16LittleEndian},
        TextFile{"r=\xB2\xE2\x94\x39\xFC\x36", "r=测😀", TextEncoding::CodePage936, Needs::FourByteGb18030},
        // An editor's mark before a body that is not UTF-8.
        TextFile{"\xEF\xBB\xBF[c]\r\nr=\xB2\xE2", "[c]\r\nr=测", TextEncoding::CodePage936AfterUtf8Mark}));

// Each encoding writes its mark first, then a "?" for the rejected byte. The UTF-16 results are 6
// bytes long and are given explicit lengths because of their zero bytes.
TEST(TextFileTest, BytesThatAreNotUtf8AreWrittenAsQuestionMarks) {
    EXPECT_EQ(encodeTextFile("a\xC3", TextEncoding::Utf16LittleEndian), std::string("\xFF\xFE"
                                                                                    "a\0?\0",
                                                                                    6));
    EXPECT_EQ(encodeTextFile("a\xC3", TextEncoding::Utf16BigEndian), std::string("\xFE\xFF\0a\0?", 6));
    EXPECT_EQ(encodeTextFile("a\xC3", TextEncoding::CodePage936AfterUtf8Mark),
              "\xEF\xBB\xBF"
              "a?");
}

}  // namespace
}  // namespace quorbel
