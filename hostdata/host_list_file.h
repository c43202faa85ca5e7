#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "hostdata/host_table.h"

namespace quorbel {

// Where and why reading a damaged host list stopped.
struct HostListDamage {
    enum class Kind {
        ForeignRecord,  // bytes no writer writes, such as the zeros a power cut leaves
        CutShort,       // the file ends inside a record or before the item values
    };
    Kind kind = Kind::ForeignRecord;
    std::size_t offset = 0;  // of the first byte not taken
};

// What a host list file holds: the cell records and the trailer's item
// values, and the damage that stopped the reading, if any.
struct HostListContents {
    std::vector<CellRecord> records;
    std::vector<std::int32_t> itemValues;
    std::optional<HostListDamage> damage;
};

// The byte layout of "db.kdb" (texts in code page 936 / GB18030), as pure
// functions over bytes.
std::string encodeHostList(const std::vector<IdentifiedRow>& rows);
HostListContents decodeHostList(std::string_view bytes);

// One line for the operator and the log, with the byte offset.
std::string describeDamage(const HostListDamage& damage);

// Replaces the file atomically (temporary file, fsync, rename): a crash
// leaves either the old list or the new one. A failure is reported. The
// program writes the file only through HostListStore, which knows whether
// the file on disk may be replaced.
Status writeHostListFile(const HostTable& table, const std::filesystem::path& path);

// Fills the table from the file's contents and resets it for monitoring.
void applyHostList(HostTable& table, const HostListContents& contents);

}  // namespace quorbel
