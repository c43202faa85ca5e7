#pragma once

#include <string>

namespace quorbel {

// The system's text for an errno value; safe from any thread.
std::string systemErrorText(int error);

}  // namespace quorbel
