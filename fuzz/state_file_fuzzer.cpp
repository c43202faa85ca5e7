// Feeds arbitrary bytes to the reader of the state quorbeld publishes. It
// must never crash; a state it accepts must write out and read back as the
// same state.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "service_state/service_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const std::optional<quorbel::PublishedState> state = quorbel::decodePublishedState(bytes, error);
    if (!state) {
        if (error.empty()) {
            std::fprintf(stderr, "state refused without a reason\n");
            __builtin_trap();
        }
        return 0;
    }
    const std::optional<quorbel::PublishedState> reread =
        quorbel::decodePublishedState(quorbel::encodePublishedState(*state), error);
    if (!reread || *reread != *state) {
        std::fprintf(stderr, "state does not read back as written: %s\n", error.c_str());
        __builtin_trap();
    }
    return 0;
}
