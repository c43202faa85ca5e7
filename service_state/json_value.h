#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorbel {

// A parsed JSON value: enough for the state file, which this program writes
// itself. Numbers are kept as doubles, as JSON defines them.
class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;

    JsonValue() = default;  // null
    explicit JsonValue(bool value) : value_(value) {}
    explicit JsonValue(double value) : value_(value) {}
    explicit JsonValue(std::string value) : value_(std::move(value)) {}
    explicit JsonValue(Array value) : value_(std::move(value)) {}
    explicit JsonValue(Object value) : value_(std::move(value)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const double* number() const { return std::get_if<double>(&value_); }
    const std::string* text() const { return std::get_if<std::string>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    const Object* object() const { return std::get_if<Object>(&value_); }
    // The member of an object; nothing for a missing member or a non-object.
    const JsonValue* member(std::string_view name) const;

private:
    std::variant<std::monostate, bool, double, std::string, Array, Object> value_;
};

// The whole text as one value; nothing, with `error` set, when it is not JSON.
std::optional<JsonValue> parseJson(std::string_view text, std::string& error);

// A JSON string literal, quotes included; control characters escaped.
std::string jsonQuoted(std::string_view text);

}  // namespace quorbel
