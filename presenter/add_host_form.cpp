#include "presenter/add_host_form.h"

#include "presenter/address_refusal.h"
#include "presenter/texts.h"

namespace quorbel::presenter {
namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

AddressEntered enteredAddress(AddressKind kind, std::string_view ipv4, std::string_view ipv6, FormView& view) {
    if (kind == AddressKind::Ipv4) return {std::string(ipv4), false};
    const std::string_view typed = trimmed(ipv6);
    if (typed.empty()) return {std::nullopt, false};
    if (const std::optional<std::string> refusal = ipv6Refusal(typed)) {
        view.warn(texts::addressRefusedCaption(), *refusal);
        return {std::nullopt, true};
    }
    return {std::string(typed), false};
}

}  // namespace quorbel::presenter
