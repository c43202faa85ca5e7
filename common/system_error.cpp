#include "common/system_error.h"

#include <cstring>

namespace quorbel {
namespace {

// strerror_r comes in a GNU and an XSI flavour; these accept either.
[[maybe_unused]] const char* chooseErrorText(const char* gnuText, const char*) { return gnuText; }
[[maybe_unused]] const char* chooseErrorText(int xsiResult, const char* buffer) {
    return xsiResult == 0 ? buffer : "unknown error";
}

}  // namespace

std::string systemErrorText(int error) {
    char buffer[256] = {};
#ifdef _WIN32
    return chooseErrorText(::strerror_s(buffer, sizeof buffer, error), buffer);
#else
    return chooseErrorText(::strerror_r(error, buffer, sizeof buffer), buffer);
#endif
}

}  // namespace quorbel
