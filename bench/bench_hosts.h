#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostdata/host_table.h"

namespace quorbel::bench {

// The `index`-th (from 0) of the loopback addresses 127.0.0.1, 127.0.0.2, ...
// skipping every .0 and .255: all of 127.0.0.0/8 answers on Linux loopback.
std::string loopbackAddress(int index);

// The `index`-th (from 0) address of 198.18.0.0/15, skipping the network's
// own: hosts a namespace with a route there and nothing behind it never hears.
std::string silentAddress(int index);
// The `index`-th (from 0) address of fd00:1::/64 from fd00:1::1 on.
std::string ipv6Address(int index);

// A table of these hosts, as the program shows them after some rounds.
std::shared_ptr<HostTable> makeHostTable(const std::vector<std::string>& addresses);

// A table of `count` hosts at loopback addresses, as the program shows them
// after some rounds: a name, the address, a response and a failure count.
std::shared_ptr<HostTable> makeLoopbackTable(int count);

}  // namespace quorbel::bench
