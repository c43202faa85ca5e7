#include "daemon/boot_identity.h"

namespace quorbel {

// Windows names no boot: nothing is carried from one run to the next.
std::optional<std::string> thisBootId() { return std::nullopt; }

}  // namespace quorbel
