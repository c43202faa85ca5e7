/*
 * Pulls one option's value out of an argument list, from "--name=value" or from the following
 * argument; the caller's index moves past a value taken from the next argument.
 */
#include "common/option_value.h"

namespace quorbel {

std::optional<std::string> optionValue(const std::string& name, const std::vector<std::string>& arguments,
                                       std::size_t& index, std::string& error) {
    const std::string& argument = arguments[index];
    if (argument.starts_with(name + "=")) return argument.substr(name.size() + 1);
    if (argument != name) return std::nullopt;
    if (index + 1 >= arguments.size()) {
        error = name + " needs a path";
        return std::nullopt;
    }
    return arguments[++index];
}

}  // namespace quorbel
