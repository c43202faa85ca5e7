#pragma once

#include <windows.h>

namespace quorbel::testing {

// Whether a service of `manager` is still starting, as Wine's first
// services are for a while after a prefix is made; true when it cannot tell.
bool anyServiceStarting(SC_HANDLE manager);

}  // namespace quorbel::testing
