#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorbel::testing {

// Writes a host list file of these (name, address) hosts, as the program
// saves one.
void writeHosts(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& hosts);

}  // namespace quorbel::testing
