#pragma once

#include <vector>

#include "common/reason.h"

namespace quorbel::testing {

// A reason's kind followed by its first cause's, and that cause's first
// cause's, down to the innermost: what a failure says, outermost first,
// without its English wording.
inline std::vector<ReasonKind> kindChain(const Reason& reason) {
    std::vector<ReasonKind> kinds{reason.kind};
    for (const Reason* cause = &reason; !cause->causes.empty(); cause = &cause->causes.front())
        kinds.push_back(cause->causes.front().kind);
    return kinds;
}

// The innermost reason of that chain: where the details of the failure itself are.
inline const Reason& innermost(const Reason& reason) {
    const Reason* cause = &reason;
    while (!cause->causes.empty()) cause = &cause->causes.front();
    return *cause;
}

}  // namespace quorbel::testing
