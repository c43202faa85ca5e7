// How each row of the host list is shown.
#include "presenter/host_list_view.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quorbel::presenter {
namespace {

HostRow waitingHost() {
    HostRow row;
    row.name = "交换机";
    row.address = "127.0.0.2";
    row.response = ProbeResponse::missed();
    row.state = RowState::Missed;
    row.waiting = true;
    return row;
}

HostRow host(const char* address, ProbeResponse response, int failures, RowState state) {
    HostRow row;
    row.name = "网关";
    row.address = address;
    row.response = response;
    row.failureCount = failures;
    row.state = state;
    return row;
}

struct RowCase {
    const char* what;
    HostRow row;
    RowsShown rows;
    std::array<const char*, kColumnCount> cells;
    RowLook look;
    RowSaved saved = RowSaved::Saved;
};

class ShownRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(ShownRowTest, ShowsTheCellsThePictureAndTheLook) {
    const ShownRow shown = shownRow(GetParam().row, GetParam().rows, GetParam().saved);
    for (std::size_t column = 0; column < shown.cells.size(); ++column)
        EXPECT_EQ(shown.cells[column], GetParam().cells[column]) << "column " << column;
    EXPECT_EQ(shown.picture, GetParam().row.state);
    EXPECT_EQ(shown.look, GetParam().look);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShownRowTest,
                         ::testing::Values(RowCase{"NotYetProbed",
                                                   host("127.0.0.1", {}, 0, RowState::NotProbed),
                                                   RowsShown::Current,
                                                   {"网关", "127.0.0.1", "", ""},
                                                   RowLook::Live},
                                           RowCase{
                                               "Answered",
                                               host("127.0.0.1", ProbeResponse::answered(37), 0, RowState::Answered),
                                               RowsShown::Current,
                                               {"网关", "127.0.0.1", "37ms", ""},
                                               RowLook::Live},
                                           // Silent since the start, within the grace: not counted yet.
                                           RowCase{"WaitingForItsFirstAnswer",
                                                   waitingHost(),
                                                   RowsShown::Current,
                                                   {"交换机", "127.0.0.2", "-", "待首次应答"},
                                                   RowLook::Live},
                                           RowCase{"MissedTwice",
                                                   host("::1", ProbeResponse::missed(), 2, RowState::Missed),
                                                   RowsShown::Current,
                                                   {"网关", "::1", "-", "2"},
                                                   RowLook::Live},
                                           // The operator sees why a row never changes, whatever the file held for it.
                                           RowCase{"AddressNeverProbed",
                                                   host("127.0.0.", ProbeResponse::missed(), 0, RowState::Missed),
                                                   RowsShown::Current,
                                                   {"网关", "127.0.0.", "地址无效", ""},
                                                   RowLook::Live},
                                           RowCase{"NameForAddress",
                                                   host("gateway", {}, 0, RowState::NotProbed),
                                                   RowsShown::Current,
                                                   {"网关", "gateway", "地址无效", ""},
                                                   RowLook::Live},
                                           RowCase{"LastSeenOfAGoneService",
                                                   host("127.0.0.2", ProbeResponse::answered(4), 0, RowState::Answered),
                                                   RowsShown::LastSeen,
                                                   {"网关", "127.0.0.2", "4ms", ""},
                                                   RowLook::Greyed},
                                           // Monitored now, but unknown to the next start.
                                           RowCase{"AddedButNotSaved",
                                                   host("127.0.0.1", {}, 0, RowState::NotProbed),
                                                   RowsShown::Current,
                                                   {"（未保存）网关", "127.0.0.1", "", ""},
                                                   RowLook::Live,
                                                   RowSaved::NotSaved}),
                         [](const auto& instance) { return std::string(instance.param.what); });

TEST(RowSavedTest, GoesByTheRowsIdentity) {
    const std::vector<RowId> unsaved{RowId{4}, RowId{9}};
    EXPECT_EQ(rowSaved(RowId{4}, unsaved), RowSaved::NotSaved);
    EXPECT_EQ(rowSaved(RowId{9}, unsaved), RowSaved::NotSaved);
    EXPECT_EQ(rowSaved(RowId{5}, unsaved), RowSaved::Saved);
    EXPECT_EQ(rowSaved(RowId{4}, {}), RowSaved::Saved);
}

// The file stores the columns in this order; the list shows them the same way.
TEST(ListColumnsTest, ShowsTheColumnsInTheFilesOrderUnderTheirHeaders) {
    const std::array<const char*, kColumnCount> headers{"名称", "IP地址", "响应", "无响应计数"};
    for (std::size_t place = 0; place < listColumns().size(); ++place) {
        EXPECT_EQ(static_cast<std::size_t>(listColumns()[place].column), place);
        EXPECT_EQ(listColumns()[place].header, headers[place]);
        EXPECT_EQ(columnHeader(listColumns()[place].column), headers[place]);
    }
    EXPECT_EQ(columnHeader(kColumnCount), "");
    EXPECT_EQ(columnHeader(-1), "");
}

}  // namespace
}  // namespace quorbel::presenter
