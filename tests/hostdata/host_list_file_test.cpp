/*
 * Tests the host list file format in three steps: encoding a table's snapshot to bytes, decoding
 * bytes into HostListContents (records, trailer item values and an optional damage note), and
 * applying those contents to a HostTable. Each row is a kind-0 name record followed by three
 * kind-1 records for address, response and failure count, and the file ends with one backslash-led
 * decimal item value per row. The tests compare against fixture files, round-trip awkward names
 * and values, and check that damaged or cut files keep only the whole rows before the fault.
 */
#include "hostdata/host_list_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/reason_chain.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using testing::readFileBytes;
using testing::TemporaryDirectory;
using testing::writeFileBytes;

// The fixtures sit next to this source file.
const std::filesystem::path kFixtures = std::filesystem::path(__FILE__).parent_path() / "fixtures";

struct Host {
    std::string name;
    std::string address;
    std::int32_t itemValue = 0;
    friend bool operator==(const Host&, const Host&) = default;
    // PrintTo lets gtest show a Host in a failure message as {name, address, value} instead of raw
    // bytes.
    friend void PrintTo(const Host& host, std::ostream* out) {
        *out << "{" << host.name << ", " << host.address << ", " << host.itemValue << "}";
    }
};

// Every host becomes a NotProbed row with its address and item value set, leaving the response and
// failure count columns empty.
void fill(HostTable& table, const std::vector<Host>& hosts) {
    for (const Host& host : hosts) {
        const int row = table.appendRow(host.name, RowState::NotProbed);
        table.setCellText(row, AddressColumn, host.address);
        table.setItemValue(row, host.itemValue);
    }
}

// Reads back, in row order, just the three fields that a save and load keep: name, address and
// item value.
std::vector<Host> hostsOf(const HostTable& table) {
    std::vector<Host> hosts;
    for (int row = 0; row < table.rowCount(); ++row) {
        hosts.push_back({table.cellText(row, NameColumn), table.cellText(row, AddressColumn), table.itemValue(row)});
    }
    return hosts;
}

// One record as the writer lays it out, from raw code-page-936 bytes.
std::string record(char kind, const std::string& text) {
    // The head is 17 bytes: the kind byte, eight 0xFF bytes and eight zero bytes. A record with n
    // text bytes is therefore n + 19 bytes long; "a" gives 20.
    return std::string(1, kind) + std::string(8, '\xFF') + std::string(8, '\0') + text + std::string(2, '\0');
}

std::string row(const std::string& name, const std::string& address) {
    return record(0, name) + record(1, address) + record(1, "") + record(1, "");
}

HostListContents readHostList(const std::filesystem::path& path) { return decodeHostList(readFileBytes(path)); }

class HostListFileTest : public ::testing::Test {
protected:
    TemporaryDirectory directory_;
    // file_ is declared after directory_ because members are initialized in declaration order, so
    // the directory exists when the path is built from it.
    std::filesystem::path file_ = directory_ / "db.kdb";
};

TEST_F(HostListFileTest, WritesOneHostByteForByte) {
    HostTable table;
    fill(table, {{"测试主机", "192.168.1.1", 0}});
    ASSERT_TRUE(writeHostListFile(table, file_).ok());
    // Byte-for-byte equality means any change to the layout, or to the code-page-936 form of the
    // Chinese name, fails here.
    EXPECT_EQ(readFileBytes(file_), readFileBytes(kFixtures / "example_host.kdb"));
}

TEST_F(HostListFileTest, ReadsOneHost) {
    HostTable table;
    applyHostList(table, readHostList(kFixtures / "example_host.kdb"));
    EXPECT_EQ(hostsOf(table), (std::vector<Host>{{"测试主机", "192.168.1.1", 0}}));
    // Loaded rows start as NotProbed.
    EXPECT_EQ(table.rowState(0), RowState::NotProbed);
}

TEST_F(HostListFileTest, EmptyTableGivesEmptyFileAndBack) {
    HostTable table;
    ASSERT_TRUE(writeHostListFile(table, file_).ok());
    // An empty table writes no bytes at all, not even a trailer.
    EXPECT_EQ(readFileBytes(file_), "");

    // The table is filled first so the load shows that applying contents replaces existing rows
    // instead of adding to them.
    fill(table, {{"stale", "127.0.0.1", 1}});
    const HostListContents contents = readHostList(file_);
    EXPECT_TRUE(contents.records.empty());
    EXPECT_TRUE(contents.itemValues.empty());
    applyHostList(table, contents);
    EXPECT_EQ(table.rowCount(), 0);
}

TEST_F(HostListFileTest, RowsSurviveARestartWhateverBytesTheirNamesHold) {
    // "乗" is 81 5C in code page 936: its second byte is a backslash.
    const std::vector<Host> hosts = {
        {"back\\slash", "127.0.0.1", 0},      {"乗", "127.0.0.2", 42},        {"\\", "127.0.0.3", -7},
        {"C:\\乗\\表", "127.0.0.4", INT_MIN}, {"网关", "127.0.0.5", INT_MAX},
    };
    // The item values include INT_MIN and INT_MAX, so the decimal trailer must carry the full
    // 32-bit range. The names put backslashes, the trailer's separator, inside records.
    HostTable before;
    fill(before, hosts);
    ASSERT_TRUE(writeHostListFile(before, file_).ok());

    HostTable after;
    applyHostList(after, readHostList(file_));
    EXPECT_EQ(hostsOf(after), hosts);
}

TEST_F(HostListFileTest, ItemValuesTravelInTheTrailerOnly) {
    HostTable table;
    fill(table, {{"a", "127.0.0.1", 42}});
    // The snapshot is encoded in memory, so the bytes can be inspected without touching disk.
    const std::string bytes = encodeHostList(table.snapshot());
    // The record's own item value field (bytes 13..16) stays 0.
    EXPECT_EQ(bytes.substr(13, 4), std::string(4, '\0'));
    // With one row the trailer is just a backslash and the decimal value.
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "\\42");
}

TEST_F(HostListFileTest, ProbeResultsAreSavedAndClearedOnLoad) {
    HostTable table;
    fill(table, {{"a", "127.0.0.1", 0}});
    table.updateRow(*table.rowId(0), [](HostRow& row) {
        row.response = ProbeResponse::answered(12);
        row.failureCount = 3;
    });
    ASSERT_TRUE(writeHostListFile(table, file_).ok());
    // The response is written as its text, so the saved file holds "12ms"; it is the load that
    // clears it.
    EXPECT_NE(readFileBytes(file_).find("12ms"), std::string::npos);

    const HostListContents contents = readHostList(file_);
    // One row gives four records (name, address, response, failure count), so index 3 is the
    // failure count.
    ASSERT_EQ(contents.records.size(), 4u);
    EXPECT_EQ(contents.records[3].text, "3");
    HostTable loaded;
    applyHostList(loaded, contents);
    // applyHostList empties the response and failure count columns even though the records carry
    // them.
    EXPECT_EQ(loaded.cellText(0, ResponseColumn), "");
    EXPECT_EQ(loaded.cellText(0, FailureCountColumn), "");
}

TEST_F(HostListFileTest, ReadsAFileWithBackslashesInsideItsCells) {
    HostTable table;
    // The fixture's trailer gives 5, -3 and INT_MAX, and its cells hold backslashes and a
    // double-byte character.
    applyHostList(table, readHostList(kFixtures / "three_hosts.kdb"));
    EXPECT_EQ(
        hostsOf(table),
        (std::vector<Host>{{"back\\slash", "127.0.0.1", 5}, {"乗x", "127.0.0.2", -3}, {"网关", "127.0.0.3", INT_MAX}}));
}

TEST(HostListDecodeTest, AFileWithoutBackslash) {
    // Text that is no record loads nothing.
    EXPECT_TRUE(decodeHostList("12 hosts").records.empty());
    // Records without a trailer (never written so) keep their rows, with the
    // item values of their records.
    std::string stream = row("a", "127.0.0.1");
    // Byte 13 is the lowest byte of the name record's item value field, so the record's value
    // becomes 9.
    stream[13] = 9;
    const HostListContents contents = decodeHostList(stream);
    ASSERT_EQ(contents.records.size(), 4u);
    EXPECT_EQ(contents.records[0].itemValue, 9);
    // With no trailer, the record's own field is the only item value there is.
    EXPECT_TRUE(contents.itemValues.empty());
    // Every writer ends rows with their item values: this file was cut short.
    ASSERT_TRUE(contents.damage.has_value());
    EXPECT_EQ(contents.damage->kind, HostListDamage::Kind::CutShort);
    // A whole row followed by the end of the file, with no trailer, is reported as cut short at
    // the very end, byte 86.
    EXPECT_EQ(contents.damage->offset, stream.size());
}

// A record is taken only when its head is what every writer writes; at the
// first one that is not, reading stops and says where.
struct DamageCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> addresses;  // of the rows kept
    // nullopt means the file must decode with no damage at all.
    std::optional<HostListDamage> damage;
};

// Only the case's name is printed, so a failing parameter reads as its description instead of raw
// bytes.
void PrintTo(const DamageCase& damageCase, std::ostream* out) { *out << damageCase.what; }

// The string is taken by value, so the shared row constants stay unchanged.
std::string withByte(std::string bytes, std::size_t position, char value) {
    bytes[position] = value;
    return bytes;
}

class HostListDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(HostListDamageTest, KeepsTheRowsBeforeTheDamageAndSaysWhere) {
    const DamageCase& damageCase = GetParam();
    const HostListContents contents = decodeHostList(damageCase.bytes);
    HostTable table;
    applyHostList(table, contents);
    std::vector<std::string> addresses;
    for (int index = 0; index < table.rowCount(); ++index) addresses.push_back(table.cellText(index, AddressColumn));
    EXPECT_EQ(addresses, damageCase.addresses);
    ASSERT_EQ(contents.damage.has_value(), damageCase.damage.has_value());
    if (!damageCase.damage) return;
    EXPECT_EQ(contents.damage->kind, damageCase.damage->kind);
    EXPECT_EQ(contents.damage->offset, damageCase.damage->offset);
    // describeDamage must name the same offset as the damage value, in the words "at byte N".
    EXPECT_NE(describeDamage(*contents.damage).find("at byte " + std::to_string(damageCase.damage->offset)),
              std::string::npos);
}

// Each of these rows is 86 bytes, so damage at the start of a third row is at byte 172.
const std::string kFirstRow = row("a", "127.0.0.1");
const std::string kSecondRow = row("b", "127.0.0.2");
constexpr auto kForeign = HostListDamage::Kind::ForeignRecord;
constexpr auto kCutShort = HostListDamage::Kind::CutShort;

// Byte 14 lies in the item value field, which is not checked, so that row still loads. Five
// trailing zeros are too few for a head, yet they count as a foreign record, while nine bytes of a
// correct head give CutShort. Kind 2 is refused here. Byte 21 is byte 1 of the address record's
// head, so the damage is at 20 and the row holding only a name is dropped.
INSTANTIATE_TEST_SUITE_P(
    Files, HostListDamageTest,
    ::testing::Values(
        DamageCase{"whole file", kFirstRow + kSecondRow + "\\0\\0", {"127.0.0.1", "127.0.0.2"}, std::nullopt},
        DamageCase{"any item value field", withByte(kFirstRow, 14, '\x7F') + "\\0", {"127.0.0.1"}, std::nullopt},
        DamageCase{"all zeros", std::string(4096, '\0'), {}, HostListDamage{kForeign, 0}},
        DamageCase{"rows then zeros",
                   kFirstRow + kSecondRow + std::string(512, '\0'),
                   {"127.0.0.1", "127.0.0.2"},
                   HostListDamage{kForeign, kFirstRow.size() * 2}},
        DamageCase{"rows then a few zeros",
                   kFirstRow + std::string(5, '\0'),
                   {"127.0.0.1"},
                   HostListDamage{kForeign, kFirstRow.size()}},
        DamageCase{"unknown kind",
                   kFirstRow + withByte(kSecondRow, 0, '\x02') + "\\0\\0",
                   {"127.0.0.1"},
                   HostListDamage{kForeign, kFirstRow.size()}},
        DamageCase{"image index not -1",
                   kFirstRow + withByte(kSecondRow, 3, '\0') + "\\0\\0",
                   {"127.0.0.1"},
                   HostListDamage{kForeign, kFirstRow.size()}},
        DamageCase{"indent not 0",
                   kFirstRow + withByte(kSecondRow, 10, '\x01') + "\\0\\0",
                   {"127.0.0.1"},
                   HostListDamage{kForeign, kFirstRow.size()}},
        // The name record is 20 bytes; a row without its address is not kept.
        DamageCase{"damaged address record", withByte(kFirstRow, 21, '\0') + "\\0", {}, HostListDamage{kForeign, 20}},
        DamageCase{"cut inside a head",
                   kFirstRow + kSecondRow.substr(0, 9),
                   {"127.0.0.1"},
                   HostListDamage{kCutShort, kFirstRow.size()}}));

struct TrailerCase {
    std::string trailer;
    std::vector<std::int32_t> expected;  // item values of the two rows
};

class TrailerTest : public ::testing::TestWithParam<TrailerCase> {};

TEST_P(TrailerTest, ReadsItemValues) {
    HostTable table;
    // Two rows, then the trailer under test; a row with no piece left for it keeps the value 0.
    applyHostList(table, decodeHostList(row("a", "127.0.0.1") + row("b", "127.0.0.2") + GetParam().trailer));
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.itemValue(0), GetParam().expected[0]);
    EXPECT_EQ(table.itemValue(1), GetParam().expected[1]);
}

// Values beyond the 32-bit range clamp to INT_MAX and INT_MIN rather than wrapping.
INSTANTIATE_TEST_SUITE_P(
    Pieces, TrailerTest,
    ::testing::Values(TrailerCase{"\\1\\2", {1, 2}},
                      TrailerCase{"\\ 12.9\\-3.7", {12, -3}},  // white space, fractions toward zero
                      TrailerCase{"\\abc\\+4", {0, 4}},        // not a number reads 0
                      TrailerCase{"\\99999999999\\-99999999999", {INT_MAX, INT_MIN}},
                      TrailerCase{"\\\\5", {0, 5}},         // empty piece counts
                      TrailerCase{"\\1\\2\\3\\4", {1, 2}},  // pieces past the rows do nothing
                      TrailerCase{"\\7", {7, 0}},
                      TrailerCase{std::string("\\5\0\\6", 5), {5, 0}},  // text ends at a NUL
                      TrailerCase{"\\\x81\\5\\6", {0, 6}},              // 81 5C is one character
                      TrailerCase{"\\\xA3\xB1\\\xA3\xB2", {0, 0}}));    // full-width digits are no digits

// A file cut at every point: rows read before the damage stay, and no row
// keeps a cut name or address.
class TruncatedFileTest : public ::testing::Test {
protected:
    // The name "alpha" makes this row 24 + 28 + 19 + 19 = 90 bytes.
    const std::string first_ = row("alpha", "127.0.0.1");
    const std::string bytes_ = first_ + row("beta", "127.0.0.2") + "\\0\\0";
};

TEST_F(TruncatedFileTest, KeepsWholeRowsAtChosenCuts) {
    const std::size_t second = first_.size();
    // The second name record, "beta", is 17 + 4 + 2 = 23 bytes, so its address record starts at
    // byte 90 + 23 = 113.
    const std::size_t secondAddress = second + 17 + 4 + 2;
    struct Cut {
        std::size_t length;
        std::vector<std::string> addresses;
    };
    // Cuts at or past the end of the second address text keep both rows. bytes_.size() - 4 removes
    // exactly the four trailer bytes.
    const std::vector<Cut> cuts = {
        {0, {}},
        {10, {}},                                                  // inside the first head
        {17 + 3, {}},                                              // inside the first name
        {second, {"127.0.0.1"}},                                   // between rows
        {second + 5, {"127.0.0.1"}},                               // inside the second head
        {secondAddress, {"127.0.0.1"}},                            // after the second name
        {secondAddress + 10, {"127.0.0.1"}},                       // inside the address head
        {secondAddress + 17 + 4, {"127.0.0.1"}},                   // inside the address text
        {secondAddress + 17 + 9 + 1, {"127.0.0.1", "127.0.0.2"}},  // inside the hover tip
        {secondAddress + 28 + 5, {"127.0.0.1", "127.0.0.2"}},      // inside a later column
        {bytes_.size() - 4, {"127.0.0.1", "127.0.0.2"}},           // no trailer
    };
    for (const Cut& cut : cuts) {
        HostTable table;
        applyHostList(table, decodeHostList(std::string_view(bytes_).substr(0, cut.length)));
        std::vector<std::string> addresses;
        for (int index = 0; index < table.rowCount(); ++index)
            addresses.push_back(table.cellText(index, AddressColumn));
        EXPECT_EQ(addresses, cut.addresses) << "cut at " << cut.length;
    }
}

TEST_F(TruncatedFileTest, NeverKeepsAPartialNameOrAddress) {
    // Every length from 0 to the full size, both ends included, is tried.
    for (std::size_t length = 0; length <= bytes_.size(); ++length) {
        HostTable table;
        applyHostList(table, decodeHostList(std::string_view(bytes_).substr(0, length)));
        for (int index = 0; index < table.rowCount(); ++index) {
            // Any kept row must hold the whole name and the whole address, never a prefix of
            // either.
            EXPECT_TRUE(table.cellText(index, NameColumn) == "alpha" || table.cellText(index, NameColumn) == "beta");
            const std::string address = table.cellText(index, AddressColumn);
            EXPECT_TRUE(address == "127.0.0.1" || address == "127.0.0.2") << "cut at " << length;
        }
    }
}

TEST_F(HostListFileTest, SaveCreatesTheDirectoryAndLeavesNoTemporaryFile) {
    // None of the three directories on this path exists yet.
    const std::filesystem::path nested = directory_ / "new" / "data" / "db.kdb";
    HostTable table;
    fill(table, {{"a", "127.0.0.1", 0}});
    ASSERT_TRUE(writeHostListFile(table, nested).ok());
    EXPECT_TRUE(std::filesystem::is_regular_file(nested));
    int entries = 0;
    // Only the list itself is found in the new folder, so nothing written along the way is left
    // beside it.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(nested.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(HostListFileTest, AFailedSaveSaysWhichFileAndWhy) {
    // A regular file named plain makes any path under it impossible, and a directory at db.kdb
    // cannot be replaced by a file.
    writeFileBytes(directory_ / "plain", "x");
    std::filesystem::create_directory(directory_ / "db.kdb");
    struct Case {
        std::filesystem::path path;
        ReasonKind why;  // the innermost reason; System: the system's own
    };
    for (const Case& failing : {Case{directory_ / "plain" / "db.kdb", ReasonKind::System},
                                Case{directory_ / "db.kdb", ReasonKind::NotARegularFileToReplace}}) {
        HostTable table;
        const Status status = writeHostListFile(table, failing.path);
        EXPECT_FALSE(status.ok());
        EXPECT_EQ(status.reason().kind, ReasonKind::CannotSave) << status.message();
        EXPECT_EQ(status.reason().path, failing.path.string()) << status.message();
        // The outer reason is CannotSave naming the path, and the innermost reason says why; it
        // carries a system error only in the first case.
        const Reason& why = testing::innermost(status.reason());
        EXPECT_EQ(why.systemError.has_value(), failing.why == ReasonKind::System) << status.message();
        if (failing.why != ReasonKind::System) {
            EXPECT_EQ(why.kind, failing.why) << status.message();
        }
    }
    // Only the outer reason is checked for this path.
    const Status outsideAnyFolder = writeHostListFile(HostTable{}, "/proc/quorbel/db.kdb");
    EXPECT_EQ(outsideAnyFolder.reason().kind, ReasonKind::CannotSave) << outsideAnyFolder.message();
    // An empty path must fail as well.
    EXPECT_FALSE(writeHostListFile(HostTable{}, "").ok());
}

}  // namespace
}  // namespace quorbel
