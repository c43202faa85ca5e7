#include "hostdata/ini_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorbel {
namespace {

using namespace std::string_literals;

struct ReadCase {
    std::string document;
    std::optional<std::string> expected;  // value of "count" in the section
    std::string section = "config";
};

class IniReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, FindsTheValue) {
    EXPECT_EQ(findIniValue(GetParam().document, GetParam().section, "count"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, IniReadTest,
    ::testing::Values(ReadCase{"", std::nullopt}, ReadCase{"[config]\ncount=2\n", "2"},
                      ReadCase{"[config]\r\ncount=2\r\n", "2"},              // CRLF
                      ReadCase{"[config]\ncount=2", "2"},                    // no final line end
                      ReadCase{"  [ CONFIG ]  \n  Count  =  2  \n", "2"},    // case and white space
                      ReadCase{"[config]\ncount=\"  2 \"\n", "  2 "},        // double quotes
                      ReadCase{"[config]\ncount='a b'\n", "a b"},            // single quotes
                      ReadCase{"[config]\ncount=\"a\" \"b\"\n", "a\" \"b"},  // outer pair only
                      ReadCase{"[config]\ncount=\"a'\n", "\"a'"},            // unmatched
                      ReadCase{"[config]\ncount=\n", ""}, ReadCase{"[config]\ncount=a=b\n", "a=b"},
                      ReadCase{"[config]\n;count=1\n", std::nullopt},                   // comment
                      ReadCase{"count=1\n[config]\n", std::nullopt},                    // outside any section
                      ReadCase{"[other]\ncount=1\n[config]\n", std::nullopt},           // other section
                      ReadCase{"[config]\ncount=1\ncount=2\n", "1"},                    // first key wins
                      ReadCase{"[config]\nrun=on\n[config]\ncount=2\n", std::nullopt},  // first section wins
                      ReadCase{"\xEF\xBB\xBF[config]\ncount=3\n", "3"},                 // byte order mark
                      ReadCase{"[config] ; note\ncount=4\n", "4"}, ReadCase{"[config]\ncounter=4\n", std::nullopt},
                      // Where the private-profile reader differs from a plain one.
                      ReadCase{"[other]\rcount=1\r[config]\rcount=2\r", "2"},  // lone CR
                      ReadCase{"[config]\ncount\n", std::nullopt},             // no '=': no value
                      ReadCase{"[config]\ncount\ncount=5\n", std::nullopt},    // and it comes first
                      ReadCase{"[config]\ncount=5\0junk\n"s, "5"},             // NUL ends the value
                      ReadCase{"[config]\ncount=\0 5\n"s, ""}, ReadCase{"[config]\ncount\0=5\n"s, std::nullopt},
                      ReadCase{"[con]fig]\ncount=2\n", "2", "con]fig"},  // name to the last ']'
                      ReadCase{"[config]x]\ncount=2\n", std::nullopt},
                      ReadCase{"[config]x]\ncount=2\n", "2", "config]x"},
                      ReadCase{"[config\ncount=5\n", std::nullopt},  // no ']': no header
                      ReadCase{"[config]\n[other\ncount=5\n", "5"},  // so the section goes on
                      ReadCase{"[config]\r\ncount=2\x1A\r\n", "2"},  // Ctrl-Z trimmed
                      ReadCase{"[config]\r\n\x1A count \x1A=\x1A\"2\"\x1A", "2"},
                      ReadCase{"[config]\r\ncount=2\r\n\x1A", "2"}));

struct WriteCase {
    std::string before;
    std::string key;
    std::string value;
    std::string after;
};

class IniWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteTest, ChangesOnlyTheEntry) {
    const WriteCase& write = GetParam();
    ASSERT_TRUE(checkIniEntry("config", write.key, write.value).ok());
    const std::string after = setIniValue(write.before, "config", write.key, write.value);
    EXPECT_EQ(after, write.after);
    EXPECT_EQ(findIniValue(after, "config", write.key), write.value);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, IniWriteTest,
    ::testing::Values(WriteCase{"", "count", "2", "[config]\ncount=2\n"},
                      WriteCase{"[config]\ncount=1\n", "count", "2", "[config]\ncount=2\n"},
                      WriteCase{"[Config]\r\nCount = 1\r\n", "count", "2", "[Config]\r\nCount=2\r\n"},  // CRLF kept
                      WriteCase{"[config]\r\ncount=1", "run", "on", "[config]\r\ncount=1\r\nrun=on\r\n"},
                      WriteCase{"; top\n[a]\nx=1\n\n[config]\ncount=1\n; about b\n\n[b]\ny=2\n", "run", "on",
                                "; top\n[a]\nx=1\n\n[config]\ncount=1\nrun=on\n; about b\n\n[b]\ny=2\n"},
                      WriteCase{"[config]\n\n[b]\n", "run", "on", "[config]\nrun=on\n\n[b]\n"},
                      WriteCase{"[a]\nx=1", "run", "on", "[a]\nx=1\n[config]\nrun=on\n"},
                      WriteCase{"[config]\ncount=1\ncount=5\n", "count", "2", "[config]\ncount=2\ncount=5\n"},
                      WriteCase{"\xEF\xBB\xBF[config]\ncount=1\n", "count", "2", "\xEF\xBB\xBF[config]\ncount=2\n"},
                      WriteCase{"[config]\rcount=1\r", "run", "on", "[config]\rcount=1\rrun=on\r"},  // lone CR kept
                      WriteCase{"[a]\rx=1", "run", "on", "[a]\rx=1\r[config]\rrun=on\r"},
                      // A lone CR before an empty LF line would swallow it.
                      WriteCase{"[config]\rcount=1\n\n[b]\n", "run", "on", "[config]\rcount=1\nrun=on\r\n\n[b]\n"},
                      // A key without '=' gets its value on its own line, under its own name.
                      WriteCase{"[config]\n  Count  \nrun=on\n", "count", "2", "[config]\nCount=2\nrun=on\n"},
                      WriteCase{"[config]\ncount=1\0junk\n"s, "count", "2", "[config]\ncount=2\n"},
                      WriteCase{"[config]x]\ncount=1\n", "count", "2", "[config]x]\ncount=1\n[config]\ncount=2\n"},
                      WriteCase{"[config\ncount=1\n", "count", "2", "[config\ncount=1\n[config]\ncount=2\n"},
                      WriteCase{"[config]\r\ncount=1\r\n\x1A", "run", "on", "[config]\r\ncount=1\r\nrun=on\r\n\x1A"},
                      // Values that would not read back as they are get a pair of quotes.
                      WriteCase{"", "path", " a ", "[config]\npath=\" a \"\n"},
                      WriteCase{"", "path", "\"a b\" \"c\"", "[config]\npath=\"\"a b\" \"c\"\"\n"},
                      WriteCase{"", "path", "\"C:\\a b\\x.exe\" -q", "[config]\npath=\"C:\\a b\\x.exe\" -q\n"}));

TEST(IniEntryTest, RefusesWhatCannotBeReadBack) {
    EXPECT_FALSE(checkIniEntry("config", "path", "a\nb").ok());
    EXPECT_FALSE(checkIniEntry("config", "path", std::string("a\0b", 3)).ok());
    EXPECT_FALSE(checkIniEntry("config", "a=b", "x").ok());
    EXPECT_FALSE(checkIniEntry("config", " key", "x").ok());
    EXPECT_FALSE(checkIniEntry("config", "", "x").ok());
    EXPECT_FALSE(checkIniEntry("con]fig", "key", "x").ok());
    EXPECT_FALSE(checkIniEntry("config", "key\x1A", "x").ok());  // Ctrl-Z is trimmed like a space
    EXPECT_FALSE(checkIniEntry("config", "path", "a\rb").ok());
    EXPECT_TRUE(checkIniEntry("config", "path", "").ok());
}

}  // namespace
}  // namespace quorbel
