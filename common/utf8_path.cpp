#include "common/utf8_path.h"

namespace quorbel {

// Linux paths are bytes: the text is the path.
std::filesystem::path pathFromUtf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string pathText(const std::filesystem::path& path) { return path.string(); }

}  // namespace quorbel
