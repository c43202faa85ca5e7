#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// The pieces the window texts are made of, shared by the files that word them.
namespace quorbel::presenter::texts::pieces {

// The parts in order. Values are placed as they are: a "%1" in a host's
// name is part of the name, never a place for the next value.
inline std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text += part;
    return text;
}

inline std::string number(long long value) { return std::to_string(value); }

inline std::string quoted(std::string_view text) { return joined({"“", text, "”"}); }

inline std::string decimal(const std::optional<long long>& value) { return value ? number(*value) : "?"; }

}  // namespace quorbel::presenter::texts::pieces
