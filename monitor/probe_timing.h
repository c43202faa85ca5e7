#pragma once

namespace quorbel {

// How long a probe waits, and how quick an echo must be to count.
struct ProbeTiming {
    int timeoutMs = 0;           // 0 means the probe's own 10000 ms
    int answeredBelowMs = 1000;  // a slower echo counts as missed
};

}  // namespace quorbel
