/*
 * Turns an index into a test address in one of three ranges, and builds host tables of such
 * addresses. The rows in those tables look as if some probe rounds had already run. The round
 * benchmark and the host-list benchmark both use these tables.
 */
#include "bench/bench_hosts.h"

#include <cstdio>
#include <stdexcept>

namespace quorbel::bench {

std::string loopbackAddress(int index) {
    constexpr int kHostsPerBlock = 254;
    constexpr int kBlocks = 256 * 256;
    // There are 254 hosts in each of 65 536 blocks, so the largest index is 16 646 143, which
    // gives 127.255.255.254.
    if (index < 0 || index >= kHostsPerBlock * kBlocks) throw std::out_of_range("no such loopback address");
    const int block = index / kHostsPerBlock;
    const int host = index % kHostsPerBlock + 1;
    return "127." + std::to_string(block / 256) + "." + std::to_string(block % 256) + "." + std::to_string(host);
}

std::string silentAddress(int index) {
    constexpr int kAddresses = 2 * 65536 - 2;
    if (index < 0 || index >= kAddresses) throw std::out_of_range("no such address in 198.18.0.0/15");
    const int value = index + 1;
    return "198." + std::to_string(18 + value / 65536) + "." + std::to_string(value / 256 % 256) + "." +
           std::to_string(value % 256);
}

std::string ipv6Address(int index) {
    char text[32];
    // The last group is written in hex: index 9 gives fd00:1::a.
    std::snprintf(text, sizeof text, "fd00:1::%x", index + 1);
    return text;
}

std::shared_ptr<HostTable> makeHostTable(const std::vector<std::string>& addresses) {
    auto table = std::make_shared<HostTable>();
    for (int index = 0; index < static_cast<int>(addresses.size()); ++index) {
        // Chinese names, as operators give them: the file stores them in code page 936.
        const int row = table->appendRow("主机 " + std::to_string(index + 1), RowState::NotProbed);
        table->setCellText(row, AddressColumn, addresses[static_cast<std::size_t>(index)]);
        // The response and failure columns get varying values: index 42 shows 2 ms and 0 failures.
        table->updateRow(*table->rowId(row), [index](HostRow& values) {
            values.response = ProbeResponse::answered(index % 40);
            values.failureCount = index % 7;
        });
    }
    return table;
}

std::shared_ptr<HostTable> makeLoopbackTable(int count) {
    std::vector<std::string> addresses;
    for (int index = 0; index < count; ++index) addresses.push_back(loopbackAddress(index));
    return makeHostTable(addresses);
}

}  // namespace quorbel::bench
