#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "common/status.h"
#include "hostdata/host_list_file.h"
#include "hostdata/settings_store.h"
#include "hostdata/text_file_format.h"

namespace quorbel::testing {

// Saves "db.kdb" and "config.ini" in a directory, each in one of two
// versions, for the crash test: whatever moment the writer is killed at,
// each file must hold one version or the other.
class AlternatingWriter {
public:
    explicit AlternatingWriter(const std::filesystem::path& directory)
        : hostList_(directory / "db.kdb"), store_(directory / "config.ini") {
        tables_[0].appendRow("one", RowState::NotProbed);
        for (int row = 0; row < 200; ++row) tables_[1].appendRow("host " + std::to_string(row), RowState::NotProbed);
        const std::string_view ending = kNewSettingsFileFormat.lineEnding;
        for (std::size_t version = 0; version < 2; ++version) {
            hostListBytes_[version] = encodeHostList(tables_[version].snapshot());
            settingsBytes_[version] =
                "[config]" + std::string(ending) + "path=" + paths_[version] + std::string(ending);
        }
    }

    // Both files in the version.
    Status write(std::size_t version) {
        if (Status written = writeHostListFile(tables_[version], hostList_); !written) return written;
        return store_.write(settings::kPath, paths_[version]);
    }

    bool holdsAVersion(const std::string& hostListNow, const std::string& settingsNow) const {
        return (hostListNow == hostListBytes_[0] || hostListNow == hostListBytes_[1]) &&
               (settingsNow == settingsBytes_[0] || settingsNow == settingsBytes_[1]);
    }

    const std::filesystem::path& hostListPath() const { return hostList_; }
    const std::filesystem::path& settingsPath() const { return store_.path(); }

private:
    std::filesystem::path hostList_;
    SettingsStore store_;
    std::array<HostTable, 2> tables_;
    const std::array<std::string, 2> paths_ = {std::string(8000, 'a'), std::string(9000, 'b')};
    std::array<std::string, 2> hostListBytes_;
    std::array<std::string, 2> settingsBytes_;
};

}  // namespace quorbel::testing
