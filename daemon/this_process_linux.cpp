/*
 * Gives the id from getpid, widened to long.
 */
#include <unistd.h>

#include "daemon/this_process.h"

namespace quorbel {

long thisProcessId() { return static_cast<long>(::getpid()); }

}  // namespace quorbel
