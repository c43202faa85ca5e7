#include "hostdata/host_address.h"

#include <cstddef>

namespace quorbel {
namespace {

bool isDecimalPart(std::string_view part) {
    if (part.empty() || part.size() > 3) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    int value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

}  // namespace

bool isProbeableAddress(std::string_view address) {
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = address.find('.');
        const bool last = part == 3;
        if (last != (dot == std::string_view::npos)) return false;
        if (!isDecimalPart(address.substr(0, dot))) return false;
        if (!last) address.remove_prefix(dot + 1);
    }
    return true;
}

}  // namespace quorbel
