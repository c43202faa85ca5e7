#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// A folder the program may not write, as an operator's read-only share or a
// program folder under another user's ownership looks to it; root is stopped
// by file permissions no more, so the folder is made read-only by a mount.
namespace quorbel::testing {

// Gives the calling process a mount namespace of its own in which each of
// the `count` directories is read-only (bound over itself), the rest of the
// system as it was. System calls only, for a child between fork and exec.
// 0, or the errno of the step that failed (needs root: CAP_SYS_ADMIN).
int enterReadOnlyView(const char* const* directories, std::size_t count);

// Runs `body` in a child process that sees `directory` read-only and
// returns what the body returned: empty when all it checked held, otherwise
// what did not. Nothing when the view cannot be made here (not root).
std::optional<std::string> inReadOnlyView(const std::filesystem::path& directory,
                                          const std::function<std::string()>& body);

}  // namespace quorbel::testing
