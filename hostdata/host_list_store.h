#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/status.h"
#include "hostdata/atomic_file.h"
#include "hostdata/host_list_file.h"
#include "hostdata/host_table.h"

namespace quorbel {

// What loading "db.kdb" found.
struct HostListLoad {
    enum class State {
        Missing,     // no file: an empty list, saved on the first change
        Loaded,      // read whole
        Damaged,     // read up to damage; the rows before it are in the table
        Unreadable,  // exists but could not be read: never written over
    };
    State state = State::Missing;
    // Why, for Damaged and Unreadable: names the file.
    Reason reason;
    bool failed() const { return state == State::Damaged || state == State::Unreadable; }
};

// What adding a host did: the row it made, which stays in the table even
// when the list could not be saved, and the save's outcome.
struct HostAdded {
    std::optional<RowId> row;  // none when nothing was added
    Status saved;
};

// The one owner of "db.kdb": loads it into the table and writes every
// change back, refusing what would lose the operator's list. A file that
// could not be read is never replaced; a damaged one is copied aside
// ("db.kdb.damaged", or with a time stamp when that exists, with the
// damaged file's owner and mode) before the first save rewrites it.
// The most of "db.kdb" read: a list of 20 000 hosts with long Chinese names
// and IPv6 addresses takes 3 MB. A larger file is refused as unreadable
// (and so never written over).
inline constexpr std::uint64_t kHostListFileLimit = std::uint64_t{64} << 20;

class HostListStore {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    explicit HostListStore(std::filesystem::path path, WallClock clock = std::chrono::system_clock::now);

    // Fills the table from the file (emptying it first) and resets it for
    // monitoring.
    HostListLoad load(HostTable& table);
    // Writes the whole table, or says why it may not or could not.
    Status save(const HostTable& table);

    const std::filesystem::path& path() const { return path_; }

private:
    Status keepDamagedCopy();
    std::filesystem::path unusedDamagedCopyPath() const;

    std::filesystem::path path_;
    WallClock clock_;
    std::mutex mutex_;
    HostListLoad::State state_ = HostListLoad::State::Missing;
    Reason unreadableReason_;
    std::optional<std::string> damagedBytes_;  // until copied aside
    // The damaged file's owner and mode, which its copy gets: a copy is
    // never open to more users than the file was.
    std::optional<FileAccess> damagedAccess_;
};

}  // namespace quorbel
