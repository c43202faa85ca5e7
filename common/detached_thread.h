#pragma once

#include <functional>

#include "common/status.h"

namespace quorbel {

// Starts `work` on a thread of its own that nobody waits for; fails, saying
// why, when no thread can be started. On Windows the thread is the
// system's: MinGW's thread library can hand a new thread a freed start
// record when a detached one ends at the same moment.
Status startDetachedThread(std::function<void()> work);

}  // namespace quorbel
