#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorbel {

// The program's text is UTF-8 throughout, paths included (command lines,
// settings, the state file, messages). On Windows a path is UTF-16 and a
// path made from a char string would be read in the ANSI code page, which
// turns a folder named in Chinese into another one; these two are the way
// between the text and the path on every system.
std::filesystem::path pathFromUtf8(std::string_view text);

// A path as UTF-8 text; on Windows a name that is not valid UTF-16 shows
// U+FFFD where the standard conversion would throw.
std::string pathText(const std::filesystem::path& path);

}  // namespace quorbel
