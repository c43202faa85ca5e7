#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorbel {

// The system's own account of a failure: its code and its text exactly as
// the system gave it (strerror in the process's locale, FormatMessage on
// Windows), so that every face shows it unchanged.
struct SystemError {
    long long code = 0;
    std::string text;
    // Windows' texts do not carry their code; it is shown after them.
    bool codeShown = false;
    friend bool operator==(const SystemError&, const SystemError&) = default;
};

// What went wrong, as a value: each face words it in its own language, and
// the English wording (Reason::english) goes to logs and the command-line
// tools. The fields a kind uses are named beside it; `causes` hold the
// reasons a kind wraps, outermost first.
enum class ReasonKind {
    Other,   // `text`: English only; shown as it is where nothing better is known
    System,  // systemError
    // Locking the data directory.
    CannotLock,          // path; causes[0]
    LockIsSymbolicLink,  // (a cause of CannotLock)
    LockNotAFile,        // (a cause of CannotLock)
    LockIsDirectory,     // (a cause of CannotLock)
    NoDescriptorFree,    // (a cause of CannotLock)
    // path: the directory; text: the holder its lock file names (empty:
    // none), and when it names a pid, number: that pid, other: since when.
    MonitoredBy,
    NoRuntimeFolder,          // causes[0]: the failure beside the files
    NorInRuntimeFolder,       // causes[0]: beside the files, causes[1]: in the runtime folder
    NoLocalAppDataFolder,     // as NoRuntimeFolder, on Windows
    NorInLocalAppDataFolder,  // as NorInRuntimeFolder, on Windows
    CannotCreateDirectory,    // path; systemError
    CannotSetDirectoryMode,   // path; systemError
    // Saving a file.
    CannotSave,  // path; causes[0]
    NoFileName,
    NotARegularFileToReplace,  // a directory, device or pipe is never written over
    NotARegularFile,
    LinkToNothing,
    LinkToNonFile,         // path: the link's target
    LinkOutsideFolder,     // path: the link's target; other: the link's folder
    LinkToOtherUsersFile,  // path: the link's target; number: its owner; number2: this program's user
    ReadOnly,
    UnreadableAtStart,   // causes[0]: why it could not be read
    DamagedCopyNotKept,  // causes[0]
    ValueNotUtf8,        // other: the key
    ValueHasLineBreak,   // other: the key
    ValueTooLong,        // other: the key; number: its length in bytes; number2: the limit
    BadIniName,          // other: what is named ("section" or "key"); text: the name
    CannotReadFirst,     // causes[0]
    // Whether quorbeld runs.
    CannotTellLocked,       // path: the lock file; causes[0]
    CannotTellLockedHere,   // path: the lock file (Windows cannot look without locking)
    LockFree,               // path: the directory
    LockHeldByOther,        // path: the directory; text, number, other: the holder, as for MonitoredBy
    NotQuorbeldProcess,     // number: the process the state names
    NoStateFile,            // path
    NotAServiceState,       // path; text: what the reading found wrong
    ServiceGone,            // path: the state file; number: its pid; causes[0]
    CannotTellServiceRuns,  // path: the state file; number: its pid; causes[0]
    // Reading the settings, and what the monitor then does.
    CannotRead,             // path; causes[0]
    SettingsGone,           // path
    SettingsEmptied,        // path
    ShutdownRequestFailed,  // causes[0]
    ShutdownCancelled,
    StillUpAfterDue,  // number: seconds since the shutdown was due
    NoShutdownMethod,
    DryRunOnlyLogged,
    // Reading the host list.
    HostListDamaged,     // path; number: the byte offset
    HostListCutShort,    // path; number: the byte offset
    HostListUnreadable,  // path; causes[0]: why
    // The operator's task.
    NoCommandLine,
    CommandNamesNoProgram,
    ProgramNotInPath,         // other: the program's name; text: the search path
    ProgramMissing,           // path; systemError
    ProgramIsDirectory,       // path
    ProgramNotRegularFile,    // path
    SettingsChangeable,       // other: who alone may change them; causes[0]
    NotObeyed,                // path; causes[0]
    TaskSettingsChangeable,   // other: who alone may change them; causes[0]
    TaskCommandLineTooLong,   // number: its length in bytes; number2: the limit
    CannotStartProgram,       // path; systemError
    TaskChangeable,           // other: who alone may change it; causes[0]
    NotifyCommandChangeable,  // other: who alone may change it; causes[0]
    NotAFolder,               // path
    FolderOwnedByOther,       // path; number: the owner's uid
    FolderWritableByOthers,   // path
    FileNotRegular,           // path
    FileOwnedByOther,         // path; number: the owner's uid
    FileWritableByOthers,     // path
    NamesAFolder,             // path
    StickyFolderEntry,        // path; other: the sticky folder; number: the owner's uid
    TooManyLinks,             // path
    CannotLookAt,             // path; systemError
    CannotReadLink,           // path; systemError
    NotAbsolutePath,          // path
    CannotTellWhere,          // path; systemError
    // The same on Windows, where permissions are access lists; number2 is 1
    // when the entry is a folder.
    NoAccessList,                 // path
    UnknownAccessEntry,           // path; other: the SID it is for
    ChangeableBy,                 // path; other: the SID that may change it
    OwnedByUntrusted,             // path; other: the owner's SID
    LinkOrJunction,               // path
    NotFileOrFolder,              // path
    CannotReadPermissions,        // path; systemError
    CannotOpenProcessToken,       // systemError
    CannotTellElevation,          // systemError
    CannotMakeAdministratorsSid,  // systemError
    CannotTellAdministrator,      // systemError
    // Why this machine cannot probe. `other` is "ICMP" or "ICMPv6".
    IcmpSocketsRefused,         // other; causes[0]: the ping socket's failure, causes[1]: the raw socket's
    IcmpSocketsNeedPermission,  // as IcmpSocketsRefused, when both were refused for want of permission
    IcmpSocketFailedTwice,
    SequenceNumbersTaken,
    ProbeThreadNotStarted,      // systemError
    ProbeThreadNoWakeEvent,     // systemError
    CannotOpenIcmpService,      // other; systemError
    IcmpServiceSentNoEcho,      // other; systemError
    IcmpServiceHandleFailed,    // other; systemError: why it could not be closed either (none: it was)
    IcmpServiceEchoIncomplete,  // other; systemError
    // Editing the host list a running quorbeld monitors.
    HostNameHasLineBreak,
    NotAProbeableAddress,  // other: the address
    CannotOpenEditLock,            // path; causes[0]
    CannotTakeEditLock,            // path; causes[0]
    AlreadyListed,                 // other: the address; number: its row, from 1; text: that row's name
    NoLongerListed,                // path: the host list; text: the host's name; other: its address
    HostListDamagedNotChanged,     // causes[0]
    HostListUnreadableNotChanged,  // causes[0]
    // Asking quorbeld to read its files again.
    CannotTellMonitored,      // causes[0]
    MonitoredUntilRestart,    // text, number, other: the holder, as for MonitoredBy
    ServicePublishesNoState,  // number: quorbeld's pid; path: the files' directory; other: the state directory
    LockNamesNonQuorbeld,     // number: the pid
    CannotTellToReload,       // number: the pid; causes[0]
    HolderUnseen,             // path: the lock file; text: the holder it names
    NoServiceManager,         // systemError
    OnlyAdministratorReloads,
    NotTheService,          // systemError
    CannotAskServiceState,  // systemError
    NotTheRunningService,
    // What quorbeld says took over from monitoring.
    ProbingImpossibleNote,  // causes[0]
    MonitoringResumedNote,  // causes[0]
    FiredRunningSequence,   // text: the host that fired; other: its address
    FiredNoShutdownMethod,
    FiredShutdownAccepted,  // number: the shutdown method
    ServiceStopped,
    LockOfOtherUser,     // (a cause of CannotLock) number: the file's owner
    LockKeptReplaced,    // (a cause of CannotLock)
    LinkInSharedFolder,    // path: the link; other: the folder others can write
    LockOnlyForItsOwner,    // path: the lock file; number: its owner
    LockUnseen,             // path: the lock file; number: the pid the state names
    SettingsKeysLost,       // path; text: the keys it no longer sets, comma-separated
    // An edit refused: the monitor of the file keeps settings in force that
    // the file does not hold now. path; causes[0]: the monitor's problem, or
    // none when it could not be seen (text: the keys an edit would add).
    SettingsHeldInForce,
    FileTooLarge,           // number: its size in bytes (at least); number2: the limit
    // other: the address; number: why, as hostdata's SilentAddress numbers it (1 documentation,
    // 2 this network, 3 reserved, 4 broadcast, 5 multicast, 6 unspecified)
    AddressNeverAnswers,
    FiredDryRunLogged,      // number: the shutdown method a dry run logged instead of asking for
};

// The last kind, for walking them all.
inline constexpr ReasonKind kLastReasonKind = ReasonKind::FiredDryRunLogged;

// The name of each kind, in the enum's order: state.json stores a kind by
// its name, so that programs of other versions read it whatever the enum's
// order. A name once published keeps its kind and the meaning of that
// kind's fields; a kind whose fields change meaning takes a new name.
struct ReasonKindName {
    ReasonKind kind;
    std::string_view name;
};
inline constexpr ReasonKindName kReasonKindNames[] = {
    {ReasonKind::Other, "other"},
    {ReasonKind::System, "system"},
    {ReasonKind::CannotLock, "cannot-lock"},
    {ReasonKind::LockIsSymbolicLink, "lock-is-symbolic-link"},
    {ReasonKind::LockNotAFile, "lock-not-a-file"},
    {ReasonKind::LockIsDirectory, "lock-is-directory"},
    {ReasonKind::NoDescriptorFree, "no-descriptor-free"},
    {ReasonKind::MonitoredBy, "monitored-by"},
    {ReasonKind::NoRuntimeFolder, "no-runtime-folder"},
    {ReasonKind::NorInRuntimeFolder, "nor-in-runtime-folder"},
    {ReasonKind::NoLocalAppDataFolder, "no-local-app-data-folder"},
    {ReasonKind::NorInLocalAppDataFolder, "nor-in-local-app-data-folder"},
    {ReasonKind::CannotCreateDirectory, "cannot-create-directory"},
    {ReasonKind::CannotSetDirectoryMode, "cannot-set-directory-mode"},
    {ReasonKind::CannotSave, "cannot-save"},
    {ReasonKind::NoFileName, "no-file-name"},
    {ReasonKind::NotARegularFileToReplace, "not-a-regular-file-to-replace"},
    {ReasonKind::NotARegularFile, "not-a-regular-file"},
    {ReasonKind::LinkToNothing, "link-to-nothing"},
    {ReasonKind::LinkToNonFile, "link-to-non-file"},
    {ReasonKind::LinkOutsideFolder, "link-outside-folder"},
    {ReasonKind::LinkToOtherUsersFile, "link-to-other-users-file"},
    {ReasonKind::ReadOnly, "read-only"},
    {ReasonKind::UnreadableAtStart, "unreadable-at-start"},
    {ReasonKind::DamagedCopyNotKept, "damaged-copy-not-kept"},
    {ReasonKind::ValueNotUtf8, "value-not-utf8"},
    {ReasonKind::ValueHasLineBreak, "value-has-line-break"},
    {ReasonKind::ValueTooLong, "value-too-long"},
    {ReasonKind::BadIniName, "bad-ini-name"},
    {ReasonKind::CannotReadFirst, "cannot-read-first"},
    {ReasonKind::CannotTellLocked, "cannot-tell-locked"},
    {ReasonKind::CannotTellLockedHere, "cannot-tell-locked-here"},
    {ReasonKind::LockFree, "lock-free"},
    {ReasonKind::LockHeldByOther, "lock-held-by-other"},
    {ReasonKind::NotQuorbeldProcess, "not-quorbeld-process"},
    {ReasonKind::NoStateFile, "no-state-file"},
    {ReasonKind::NotAServiceState, "not-a-service-state"},
    {ReasonKind::ServiceGone, "service-gone"},
    {ReasonKind::CannotTellServiceRuns, "cannot-tell-service-runs"},
    {ReasonKind::CannotRead, "cannot-read"},
    {ReasonKind::SettingsGone, "settings-gone"},
    {ReasonKind::SettingsEmptied, "settings-emptied"},
    {ReasonKind::ShutdownRequestFailed, "shutdown-request-failed"},
    {ReasonKind::ShutdownCancelled, "shutdown-cancelled"},
    {ReasonKind::StillUpAfterDue, "still-up-after-due"},
    {ReasonKind::NoShutdownMethod, "no-shutdown-method"},
    {ReasonKind::DryRunOnlyLogged, "dry-run-only-logged"},
    {ReasonKind::HostListDamaged, "host-list-damaged"},
    {ReasonKind::HostListCutShort, "host-list-cut-short"},
    {ReasonKind::HostListUnreadable, "host-list-unreadable"},
    {ReasonKind::NoCommandLine, "no-command-line"},
    {ReasonKind::CommandNamesNoProgram, "command-names-no-program"},
    {ReasonKind::ProgramNotInPath, "program-not-in-path"},
    {ReasonKind::ProgramMissing, "program-missing"},
    {ReasonKind::ProgramIsDirectory, "program-is-directory"},
    {ReasonKind::ProgramNotRegularFile, "program-not-regular-file"},
    {ReasonKind::SettingsChangeable, "settings-changeable"},
    {ReasonKind::NotObeyed, "not-obeyed"},
    {ReasonKind::TaskSettingsChangeable, "task-settings-changeable"},
    {ReasonKind::TaskCommandLineTooLong, "task-command-line-too-long"},
    {ReasonKind::CannotStartProgram, "cannot-start-program"},
    {ReasonKind::TaskChangeable, "task-changeable"},
    {ReasonKind::NotifyCommandChangeable, "notify-command-changeable"},
    {ReasonKind::NotAFolder, "not-a-folder"},
    {ReasonKind::FolderOwnedByOther, "folder-owned-by-other"},
    {ReasonKind::FolderWritableByOthers, "folder-writable-by-others"},
    {ReasonKind::FileNotRegular, "file-not-regular"},
    {ReasonKind::FileOwnedByOther, "file-owned-by-other"},
    {ReasonKind::FileWritableByOthers, "file-writable-by-others"},
    {ReasonKind::NamesAFolder, "names-a-folder"},
    {ReasonKind::StickyFolderEntry, "sticky-folder-entry"},
    {ReasonKind::TooManyLinks, "too-many-links"},
    {ReasonKind::CannotLookAt, "cannot-look-at"},
    {ReasonKind::CannotReadLink, "cannot-read-link"},
    {ReasonKind::NotAbsolutePath, "not-absolute-path"},
    {ReasonKind::CannotTellWhere, "cannot-tell-where"},
    {ReasonKind::NoAccessList, "no-access-list"},
    {ReasonKind::UnknownAccessEntry, "unknown-access-entry"},
    {ReasonKind::ChangeableBy, "changeable-by"},
    {ReasonKind::OwnedByUntrusted, "owned-by-untrusted"},
    {ReasonKind::LinkOrJunction, "link-or-junction"},
    {ReasonKind::NotFileOrFolder, "not-file-or-folder"},
    {ReasonKind::CannotReadPermissions, "cannot-read-permissions"},
    {ReasonKind::CannotOpenProcessToken, "cannot-open-process-token"},
    {ReasonKind::CannotTellElevation, "cannot-tell-elevation"},
    {ReasonKind::CannotMakeAdministratorsSid, "cannot-make-administrators-sid"},
    {ReasonKind::CannotTellAdministrator, "cannot-tell-administrator"},
    {ReasonKind::IcmpSocketsRefused, "icmp-sockets-refused"},
    {ReasonKind::IcmpSocketsNeedPermission, "icmp-sockets-need-permission"},
    {ReasonKind::IcmpSocketFailedTwice, "icmp-socket-failed-twice"},
    {ReasonKind::SequenceNumbersTaken, "sequence-numbers-taken"},
    {ReasonKind::ProbeThreadNotStarted, "probe-thread-not-started"},
    {ReasonKind::ProbeThreadNoWakeEvent, "probe-thread-no-wake-event"},
    {ReasonKind::CannotOpenIcmpService, "cannot-open-icmp-service"},
    {ReasonKind::IcmpServiceSentNoEcho, "icmp-service-sent-no-echo"},
    {ReasonKind::IcmpServiceHandleFailed, "icmp-service-handle-failed"},
    {ReasonKind::IcmpServiceEchoIncomplete, "icmp-service-echo-incomplete"},
    {ReasonKind::HostNameHasLineBreak, "host-name-has-line-break"},
    {ReasonKind::NotAProbeableAddress, "not-a-probeable-address"},
    {ReasonKind::CannotOpenEditLock, "cannot-open-edit-lock"},
    {ReasonKind::CannotTakeEditLock, "cannot-take-edit-lock"},
    {ReasonKind::AlreadyListed, "already-listed"},
    {ReasonKind::NoLongerListed, "no-longer-listed"},
    {ReasonKind::HostListDamagedNotChanged, "host-list-damaged-not-changed"},
    {ReasonKind::HostListUnreadableNotChanged, "host-list-unreadable-not-changed"},
    {ReasonKind::CannotTellMonitored, "cannot-tell-monitored"},
    {ReasonKind::MonitoredUntilRestart, "monitored-until-restart"},
    {ReasonKind::ServicePublishesNoState, "service-publishes-no-state"},
    {ReasonKind::LockNamesNonQuorbeld, "lock-names-non-quorbeld"},
    {ReasonKind::CannotTellToReload, "cannot-tell-to-reload"},
    {ReasonKind::HolderUnseen, "holder-unseen"},
    {ReasonKind::NoServiceManager, "no-service-manager"},
    {ReasonKind::OnlyAdministratorReloads, "only-administrator-reloads"},
    {ReasonKind::NotTheService, "not-the-service"},
    {ReasonKind::CannotAskServiceState, "cannot-ask-service-state"},
    {ReasonKind::NotTheRunningService, "not-the-running-service"},
    {ReasonKind::ProbingImpossibleNote, "probing-impossible-note"},
    {ReasonKind::MonitoringResumedNote, "monitoring-resumed-note"},
    {ReasonKind::FiredRunningSequence, "fired-running-sequence"},
    {ReasonKind::FiredNoShutdownMethod, "fired-no-shutdown-method"},
    {ReasonKind::FiredShutdownAccepted, "fired-shutdown-accepted"},
    {ReasonKind::ServiceStopped, "service-stopped"},
    {ReasonKind::LockOfOtherUser, "lock-of-other-user"},
    {ReasonKind::LockKeptReplaced, "lock-kept-replaced"},
    {ReasonKind::LinkInSharedFolder, "link-in-shared-folder"},
    {ReasonKind::LockOnlyForItsOwner, "lock-only-for-its-owner"},
    {ReasonKind::LockUnseen, "lock-unseen"},
    {ReasonKind::SettingsKeysLost, "settings-keys-lost"},
    {ReasonKind::SettingsHeldInForce, "settings-held-in-force"},
    {ReasonKind::FileTooLarge, "file-too-large"},
    {ReasonKind::AddressNeverAnswers, "address-never-answers"},
    {ReasonKind::FiredDryRunLogged, "fired-dry-run-logged"},
};

std::string_view reasonKindName(ReasonKind kind);
// Nothing for a name no kind has (one of a later version, or a damaged file).
std::optional<ReasonKind> reasonKindNamed(std::string_view name);

struct Reason {
    ReasonKind kind = ReasonKind::Other;
    std::string path;
    std::string other;
    std::string text;
    std::optional<long long> number;
    std::optional<long long> number2;
    std::optional<SystemError> systemError;
    std::vector<Reason> causes;

    static Reason of(ReasonKind kind) { return Reason{kind, {}, {}, {}, {}, {}, {}, {}}; }
    static Reason at(ReasonKind kind, std::string path) {
        Reason reason = of(kind);
        reason.path = std::move(path);
        return reason;
    }
    static Reason system(SystemError error) {
        Reason reason = of(ReasonKind::System);
        reason.systemError = std::move(error);
        return reason;
    }
    static Reason englishOnly(std::string text) {
        Reason reason = of(ReasonKind::Other);
        reason.text = std::move(text);
        return reason;
    }
    Reason& because(Reason cause) {
        causes.push_back(std::move(cause));
        return *this;
    }
    Reason& withSystemError(SystemError error) {
        systemError = std::move(error);
        return *this;
    }

    // The English wording, for logs, quorbelctl and quorbeld.
    std::string english() const;

    friend bool operator==(const Reason&, const Reason&) = default;
};

// An errno value with the system's text for it.
SystemError errnoError(int error);
// The system's text as a std::error_code gives it.
SystemError codeError(const std::error_code& error);

}  // namespace quorbel
