#pragma once

#include <vector>

#include "hostdata/host_table.h"
#include "monitor/response_history.h"

namespace quorbel {

// What a merge of the host list did.
struct HostListMerge {
    int kept = 0;
    int added = 0;
    int removed = 0;
};

// Brings `table` to the hosts of `wanted` in place: a host that stays (same
// name and address) keeps its row (and so its id, its count and any probe
// still out for it), a new one starts not probed at the end, a host no
// longer listed goes, and its history with it.
HostListMerge mergeHostList(HostTable& table, ResponseHistory& history, const std::vector<IdentifiedRow>& wanted);

}  // namespace quorbel
