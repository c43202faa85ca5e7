#pragma once

#include <optional>
#include <string>

namespace quorbel {

// The id the kernel gave this boot, new at every boot: what tells a file
// kept from this boot from one of a boot before. Nothing where the system
// has none to read.
std::optional<std::string> thisBootId();

}  // namespace quorbel
