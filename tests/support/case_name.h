#pragma once

#include <algorithm>
#include <string>

namespace quorbel::testing {

// A table case's name as a parameterised test takes it: the case's
// description (its `what`), spaces turned into underscores.
template <typename ParamInfo>
std::string caseName(const ParamInfo& info) {
    std::string name = info.param.what;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

}  // namespace quorbel::testing
