/*
 * Converts UTF-8 text to and from Windows paths through UTF-16, never the ANSI code page.
 */
#include "common/utf8_path.h"

#include "common/wide_text.h"

namespace quorbel {

std::filesystem::path pathFromUtf8(std::string_view text) { return std::filesystem::path(toWide(text)); }

std::string pathText(const std::filesystem::path& path) { return fromWide(path.native()); }

}  // namespace quorbel
