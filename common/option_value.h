#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorbel {

// The value of option `name` at arguments[index], given as "--name value"
// (index then moves past the value) or "--name=value"; nothing when the
// argument is another word, or when the value is missing, which then sets
// `error`.
std::optional<std::string> optionValue(const std::string& name, const std::vector<std::string>& arguments,
                                       std::size_t& index, std::string& error);

}  // namespace quorbel
