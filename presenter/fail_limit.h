#pragma once

#include <string>
#include <string_view>

namespace quorbel::presenter {

// What the failure-limit box shows once the operator leaves it: the number
// the text reads as (as every number kept as text is read), or nothing when
// that is 0.
std::string normalisedFailLimit(std::string_view text);

}  // namespace quorbel::presenter
