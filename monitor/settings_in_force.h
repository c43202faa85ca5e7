#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/event_log.h"
#include "common/status.h"
#include "hostdata/settings_store.h"

namespace quorbel {

// Whether a file may be obeyed by this process (run as root: only root can
// change it). Empty: every file is.
using FileTrustCheck = std::function<Status(const std::filesystem::path& path)>;

// The settings the monitor acts on: the last ones read successfully from
// "config.ini". They are read at start, on a reload, and whenever the file's
// stamp changed since the last look (a problem standing or not), never once
// per miss. A file that goes missing, becomes unreadable, too large or
// something other than a file, holds no settings where it held some, or may
// no longer be obeyed keeps the last settings in force; a key the file set
// and no longer sets keeps its last value while the others follow the file:
// a vanished file or a lost key must never mean "shut down at the first
// miss", the defaults. Only at the start does a file without a key mean its
// default, with a warning for the keys that decide a shutdown. Safe to use
// from several threads.
class SettingsInForce {
public:
    // Told of each change of problemReason(): the new reason, or "" once the file
    // is obeyed again. Called on the thread that looked, outside any lock
    // of this object.
    using ProblemListener = std::function<void(const Reason& problem)>;

    SettingsInForce(std::shared_ptr<const SettingsStore> store, std::shared_ptr<EventLog> log,
                    FileTrustCheck trust = {});

    // The first read. A missing file means the defaults, with a warning in
    // the log; a file that cannot be read or may not be obeyed is refused
    // (the caller does not monitor on it), and the defaults stand meanwhile.
    Status start();
    // The settings in force, read again first when the file changed.
    Settings current();
    // Read again whatever the stamp says (the operator asked for a reload);
    // the settings in force afterwards.
    Settings reload();

    // Whether the file is obeyed now.
    bool obeyed() const;
    // Why it is not; of kind Other with no text while it is.
    Reason problemReason() const;
    const std::filesystem::path& path() const { return store_->path(); }
    void setProblemListener(ProblemListener listener);

private:
    enum class Look { WhenChanged, Always };
    // A look, then the listener told of a change: the settings in force and the problem.
    std::pair<Settings, Reason> lookAndTell(Look when);
    // Caller holds the lock; returns the problem the look found (none: no text).
    Reason look(Look when);
    void setProblem(Reason problem);

    std::shared_ptr<const SettingsStore> store_;
    std::shared_ptr<EventLog> log_;
    FileTrustCheck trust_;

    // A file read, and what it set: the settings in force afterwards.
    void obey(const SettingsRead& read, Look when, bool first);

    mutable std::mutex mutex_;
    Settings inForce_;
    bool looked_ = false;
    // The stamp of the file when it was last read; none before, or after a
    // look that refused it unread (the trust rule), so that the next look
    // reads it whatever its stamp.
    std::optional<FileStamp> readStamp_;
    // The keys whose values in force a file set: a file that vanishes, is
    // emptied or drops one of them afterwards is a fault, not a choice.
    std::vector<std::string_view> keysFromFile_;
    Reason problemReason_;
    bool problemChanged_ = false;  // not yet told to the listener
    std::vector<LogEvent> unwritten_;  // a look's log lines, written once the lock is let go
    ProblemListener listener_;
};

}  // namespace quorbel
