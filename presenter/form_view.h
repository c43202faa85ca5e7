#pragma once

#include <string>
#include <string_view>

namespace quorbel::presenter {

// What a form window tells the operator, as each program tells it.
class FormView {
public:
    virtual ~FormView() = default;
    virtual void warn(std::string_view caption, const std::string& text) = 0;
    virtual void inform(std::string_view caption, std::string_view text) = 0;
};

}  // namespace quorbel::presenter
