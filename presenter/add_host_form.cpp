/*
 * Turns the add-host window's address boxes into what the confirm button adds. IPv4 text goes
 * straight to the silence warning and is always added. IPv6 text is trimmed and checked by
 * ipv6Refusal first, and is then either refused with the box selected or warned about and added.
 */
#include "presenter/add_host_form.h"

#include "hostdata/host_address.h"
#include "presenter/address_refusal.h"
#include "presenter/texts.h"

namespace quorbel::presenter {
namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    // Example: "  ::1 " gives first 2 and last 4, so substr(2, 3) is "::1".
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The address is added all the same: a bench may list one on purpose.
AddressEntered warnedOfSilence(std::string_view address, FormView& view) {
    if (const std::optional<Reason> warning = silentAddressWarning(address))
        view.warn(texts::addressNeverAnswersCaption(), texts::reasonText(*warning));
    return {std::string(address), false};
}

}  // namespace

AddressEntered enteredAddress(AddressKind kind, std::string_view ipv4, std::string_view ipv6, FormView& view) {
    if (kind == AddressKind::Ipv4) return warnedOfSilence(ipv4, view);
    const std::string_view typed = trimmed(ipv6);
    // Blank IPv6 text keeps the window open with nothing selected, while blank IPv4 text goes
    // through as an empty address.
    if (typed.empty()) return {std::nullopt, false};
    if (const std::optional<std::string> refusal = ipv6Refusal(typed)) {
        view.warn(texts::addressRefusedCaption(), *refusal);
        return {std::nullopt, true};
    }
    return warnedOfSilence(typed, view);
}

}  // namespace quorbel::presenter
