#pragma once

#include <string>
#include <string_view>

namespace quorbel {

// The program keeps its text in UTF-8; Windows' W functions take UTF-16.
// Ill-formed input becomes U+FFFD rather than being dropped.
std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view utf16);

}  // namespace quorbel
