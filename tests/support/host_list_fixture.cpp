/*
 * Builds a HostTable with one NotProbed row per pair, its address cell set, and writes the table's
 * snapshot encoded as a host list file.
 */
#include "tests/support/host_list_fixture.h"

#include "hostdata/host_list_file.h"
#include "hostdata/host_table.h"
#include "tests/support/temporary_directory.h"

namespace quorbel::testing {

void writeHosts(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& hosts) {
    HostTable table;
    for (const auto& [name, address] : hosts) {
        const int row = table.appendRow(name, RowState::NotProbed);
        table.setCellText(row, AddressColumn, address);
    }
    writeFileBytes(path, encodeHostList(table.snapshot()));
}

}  // namespace quorbel::testing
