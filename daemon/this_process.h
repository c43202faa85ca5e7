#pragma once

namespace quorbel {

// The id the system knows this process by: what the state and the lock name.
long thisProcessId();

}  // namespace quorbel
