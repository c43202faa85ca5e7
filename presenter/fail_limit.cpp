/*
 * Rewrites the failure-limit text as textToInteger reads it, or blank for 0.
 */
#include "presenter/fail_limit.h"

#include "hostdata/text_number.h"

namespace quorbel::presenter {

std::string normalisedFailLimit(std::string_view text) {
    const std::int32_t value = textToInteger(text);
    return value == 0 ? std::string() : std::to_string(value);
}

}  // namespace quorbel::presenter
