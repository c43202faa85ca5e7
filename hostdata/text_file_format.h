#pragma once

#include <string_view>

#include "hostdata/code_page.h"

namespace quorbel {

// How a text file is written where there is no old one to follow.
struct TextFileFormat {
    TextEncoding encoding;
    std::string_view lineEnding;
};

// A new "config.ini": on Windows as the system's private-profile functions
// write one, in the ANSI code page (936) with CRLF line ends, so that those
// functions and other Windows programs read it; elsewhere UTF-8 with LF.
#ifdef _WIN32
inline constexpr TextFileFormat kNewSettingsFileFormat{TextEncoding::CodePage936, "\r\n"};
#else
inline constexpr TextFileFormat kNewSettingsFileFormat{TextEncoding::Utf8, "\n"};
#endif

}  // namespace quorbel
