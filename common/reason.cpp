/*
 * Turns a Reason value into one English sentence, and maps each ReasonKind to and from the stable
 * name it is stored by. english() picks one wording per kind from the fields that kind uses. It
 * words causes by calling english() on each in turn, so a chain of reasons reads as one sentence,
 * outermost first. A compile-time check keeps the name table in step with the enum, which is what
 * lets reasonKindName index the table directly while reasonKindNamed scans it. errnoError and
 * codeError build the SystemError values that System reasons and the systemError field carry.
 */
#include "common/reason.h"

#include <iterator>

#include "common/system_error.h"

namespace quorbel {
namespace {

// Plain double quotes around the text, with no escaping: the path /var/q becomes "/var/q", and a
// quote inside the text shows as it is.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// An absent number reads as "?", so a reason built without its number still makes a sentence: 42
// gives "42", nullopt gives "?".
std::string decimal(const std::optional<long long>& value) { return value ? std::to_string(*value) : "?"; }

// What kind of address never answers, by the number AddressNeverAnswers carries.
std::string silentAddressEnglish(long long kind) {
    // The numbers 1 to 6 follow the list beside AddressNeverAnswers in the header. Any other
    // number falls through to the general wording, including the 0 that english() passes when
    // number is unset.
    switch (kind) {
        case 1: return "an address reserved for documentation";
        case 2: return "in 0.0.0.0/8, which names this network, not a host";
        case 3: return "in the reserved block 240.0.0.0/4";
        case 4: return "the broadcast address";
        case 5: return "a multicast address";
        case 6: return "the unspecified address";
    }
    return "an address no host answers";
}

}  // namespace

// Each case builds a fresh string from only the fields its kind uses. A reason missing a field its
// kind needs still yields text: an empty string for a missing string, "?" for a missing number,
// and nothing for a missing cause.
std::string Reason::english() const {
    // An index past the end of causes gives an empty string instead of reading out of range, so
    // CannotLock with no causes ends in a bare ": ". Each cause is worded by its own english(),
    // which recurses down the chain.
    const auto cause = [this](std::size_t index) { return index < causes.size() ? causes[index].english() : ""; };
    // Empty when no systemError is set. When codeShown is set, the code follows the text: text
    // "Access is denied." with code 5 gives "Access is denied. (error 5)". With codeShown false,
    // the text stands alone.
    const std::string system = !systemError ? ""
                               : systemError->codeShown
                                   ? systemError->text + " (error " + std::to_string(systemError->code) + ")"
                                   : systemError->text;
    // number2 == 1 marks the access-list entry as a folder, so NoAccessList on path C:\x with
    // number2 1 reads "folder "C:\x" has no access list…". Any other value, or none, gives the
    // quoted path alone.
    const std::string entry = (number2 == 1 ? "folder " : "") + quoted(path);
    // The holder of a lock as its line names it: text, with number (its pid)
    // and other (since when) where the line gives them.
    const auto holder = [this](const char* unnamed) {
        // Three shapes. With no text, the caller's fallback wording is used. With text but no
        // number, the text stands alone. With both, text "quorbeld", number 812 and other
        // "10:00:00" give "quorbeld (pid 812, since 10:00:00)".
        if (text.empty()) return std::string(unnamed);
        if (!number) return text;
        return text + " (pid " + decimal(number) + ", since " + other + ")";
    };
    // Every enumerator of ReasonKind has a case here that returns, so the fall-through below is
    // reached only by a value outside the enumerators.
    switch (kind) {
        // Other uses text verbatim, and System uses only the system part, which is empty when no
        // systemError was attached.
        case ReasonKind::Other: return text;
        case ReasonKind::System: return system;
        // Worked trace: path "/var/lib/q" with causes[0] of kind LockIsSymbolicLink gives: Cannot
        // lock "/var/lib/q": it is a symbolic link.
        case ReasonKind::CannotLock: return "Cannot lock " + quoted(path) + ": " + cause(0);
        case ReasonKind::LockIsSymbolicLink: return "it is a symbolic link";
        case ReasonKind::LockNotAFile: return "not a file";
        case ReasonKind::LockIsDirectory: return "it is a directory";
        case ReasonKind::NoDescriptorFree: return "no file descriptor is free";
        case ReasonKind::LockOfOtherUser:
            return "it belongs to user " + decimal(number) + ", whose lock this program may not hold";
        case ReasonKind::LockKeptReplaced: return "it was replaced each time it was locked";
        case ReasonKind::MonitoredBy:
            // The fallback in parentheses is used when the lock file names no holder, that is,
            // when text is empty.
            return quoted(path) + " is monitored by " + holder("another program (its lock file does not say which)");
        case ReasonKind::NoRuntimeFolder:
            // causes[0] opens the sentence, so its own wording supplies the first words, and this
            // kind only appends the missing runtime folder.
            return cause(0) + "; and there is no runtime folder ($XDG_RUNTIME_DIR) to lock in";
        // Two causes, in a fixed order: causes[0] is the failure beside the files and causes[1]
        // the one in the runtime folder. With only one cause, the text after "runtime folder: " is
        // empty.
        case ReasonKind::NorInRuntimeFolder: return cause(0) + "; nor in the runtime folder: " + cause(1);
        case ReasonKind::NoLocalAppDataFolder:
            return cause(0) + "; and there is no local application folder (%LOCALAPPDATA%) to lock in";
        case ReasonKind::NorInLocalAppDataFolder:
            return cause(0) + "; nor in the local application folder: " + cause(1);
        case ReasonKind::CannotCreateDirectory: return "cannot create the directory " + quoted(path) + ": " + system;
        case ReasonKind::CannotSetDirectoryMode:
            return "cannot set the mode of the directory " + quoted(path) + ": " + system;
        case ReasonKind::CannotSave: return "Cannot save " + quoted(path) + ": " + cause(0);
        case ReasonKind::NoFileName: return "no file name given";
        case ReasonKind::NotARegularFileToReplace:
            return "it is not a regular file (a directory, device or pipe is never written over)";
        case ReasonKind::NotARegularFile: return "it is not a regular file";
        case ReasonKind::LinkToNothing: return "it is a symbolic link to a file that does not exist";
        case ReasonKind::LinkToNonFile:
            return "it is a symbolic link to " + quoted(path) + ", which is not a regular file";
        case ReasonKind::LinkOutsideFolder:
            return "it is a symbolic link to " + quoted(path) + ", outside " + quoted(other) +
                   "; run as root, a save follows a link only to a file inside the folder of the link";
        case ReasonKind::LinkToOtherUsersFile:
            // number is the target's owner and number2 this program's user. For example, 1000 and
            // 0 give "...belongs to user 1000, not to user 0 that this program runs as".
            return "it is a symbolic link to " + quoted(path) + ", which belongs to user " + decimal(this->number) +
                   ", not to user " + decimal(number2) + " that this program runs as";
        case ReasonKind::LinkInSharedFolder:
            return quoted(path) + " is a symbolic link in " + quoted(other) +
                   ", a folder others can write: it is never written through";
        case ReasonKind::ReadOnly: return "it is read-only";
        case ReasonKind::UnreadableAtStart:
            // The cause is nested in parentheses in mid-sentence rather than after a colon, so its
            // wording must read as a clause.
            return "it could not be read at start (" + cause(0) + "), and writing it would lose the hosts it holds";
        case ReasonKind::DamagedCopyNotKept: return "the damaged file could not be kept aside first: " + cause(0);
        case ReasonKind::ValueNotUtf8: return "the value of " + quoted(other) + " is not UTF-8 text";
        case ReasonKind::ValueHasLineBreak:
            return "The value of " + quoted(other) + " cannot hold a line break or a NUL";
        case ReasonKind::ValueTooLong:
            // Both numbers are byte counts. For example, number 300 and number2 255 give "the
            // value of "k" is 300 bytes long; at most 255 bytes can be read back".
            return "the value of " + quoted(other) + " is " + decimal(this->number) + " bytes long; at most " +
                   decimal(number2) + " bytes can be read back";
        case ReasonKind::BadIniName:
            return "The " + other + " name " + quoted(text) + " cannot be stored in an INI file";
        case ReasonKind::CannotReadFirst: return "cannot read it first: " + cause(0);
        case ReasonKind::CannotTellLocked: return "Cannot tell whether " + quoted(path) + " is locked: " + cause(0);
        case ReasonKind::CannotTellLockedHere:
            return "Cannot tell whether " + quoted(path) + " is locked without locking it on this system";
        case ReasonKind::LockFree: return "no program holds the lock of " + quoted(path);
        case ReasonKind::LockHeldByOther:
            return "the lock of " + quoted(path) + " is held by " + holder("another program");
        // number is the pid the state names, printed in decimal, or "?" when unset.
        case ReasonKind::NotQuorbeldProcess: return "no quorbeld runs as process " + decimal(number);
        case ReasonKind::LockOnlyForItsOwner:
            return quoted(path) + " may be opened by its owner (user " + decimal(number) + ") alone";
        case ReasonKind::LockUnseen:
            return "the system shows no lock of " + quoted(path) + " held by quorbeld (pid " + decimal(number) + ")";
        case ReasonKind::NoStateFile: return "quorbeld is not running (no " + quoted(path) + ")";
        case ReasonKind::NotAServiceState: return quoted(path) + " is not a state quorbeld wrote: " + text;
        case ReasonKind::ServiceGone:
            // cause(0) is wrapped inside the closing parenthesis, after the pid and the state
            // file's path.
            return "quorbeld is not running (quorbeld (pid " + decimal(number) + ") of " + quoted(path) +
                   " is gone: " + cause(0) + ")";
        case ReasonKind::CannotTellServiceRuns:
            return "cannot tell whether quorbeld (pid " + decimal(number) + ") of " + quoted(path) +
                   " runs: " + cause(0);
        case ReasonKind::CannotRead: return "cannot read " + quoted(path) + ": " + cause(0);
        case ReasonKind::SettingsGone: return quoted(path) + " does not exist any more";
        case ReasonKind::SettingsEmptied: return quoted(path) + " holds no settings any more";
        case ReasonKind::SettingsKeysLost:
            return quoted(path) + " no longer sets " + text + ": the last values read stay in force for them";
        case ReasonKind::SettingsHeldInForce:
            // There are two wordings, chosen by whether causes is empty. With no cause, the
            // monitor's state could not be seen, and text lists the keys an edit would add. With a
            // cause, causes[0] says what the monitor keeps, and text is not used.
            if (causes.empty())
                return "a monitor runs on " + quoted(path) + " and it cannot be seen whether it keeps settings in force "
                       "that the file lacks (" + text + "): write them into the file by hand first";
            return "the monitor of " + quoted(path) + " keeps settings in force that the file does not hold (" +
                   cause(0) + "): an edit now would replace them with values nobody chose; mend the file by hand first";
        case ReasonKind::FileTooLarge:
            // number may be a lower bound of the size, so the sentence reads correctly even when
            // the read stopped early.
            return "it holds " + decimal(number) + " bytes, more than the " + decimal(number2) + " read at most";
        case ReasonKind::ShutdownRequestFailed: return "the shutdown request failed: " + cause(0);
        case ReasonKind::ShutdownCancelled: return "the scheduled shutdown was cancelled";
        case ReasonKind::StillUpAfterDue:
            return "the machine is still up " + decimal(number) + " s after the shutdown was due";
        case ReasonKind::NoShutdownMethod: return "no shutdown method is set";
        case ReasonKind::DryRunOnlyLogged: return "dry run: the shutdown was only logged";
        case ReasonKind::HostListDamaged:
            // number is a byte offset into the file. For example, 128 gives "… is damaged at byte
            // 128: no host record starts there; …".
            return quoted(path) + " is damaged at byte " + decimal(this->number) +
                   ": no host record starts there; the hosts before it were read";
        case ReasonKind::HostListCutShort:
            return quoted(path) + " is cut short at byte " + decimal(this->number) + ": the hosts before it were read";
        case ReasonKind::HostListUnreadable:
            return "Cannot read " + quoted(path) + ": " + cause(0) +
                   "; changes to the host list are kept in memory only and the file is not written";
        case ReasonKind::NoCommandLine: return "no command line is set";
        case ReasonKind::CommandNamesNoProgram: return "the command line names no program";
        // other holds the program's bare name and text holds the search path that was tried, shown
        // in parentheses.
        case ReasonKind::ProgramNotInPath: return "program " + quoted(other) + " not found in PATH (" + text + ")";
        case ReasonKind::ProgramMissing: return quoted(path) + ": " + system;
        case ReasonKind::ProgramIsDirectory: return quoted(path) + " is a directory";
        case ReasonKind::ProgramNotRegularFile: return quoted(path) + " is not a regular file";
        case ReasonKind::SettingsChangeable:
            return "the settings can be changed by others than " + other + ": " + cause(0);
        case ReasonKind::NotObeyed: return quoted(path) + " is not obeyed: " + cause(0);
        case ReasonKind::TaskSettingsChangeable:
            return "its settings can be changed by others than " + other + ": " + cause(0);
        case ReasonKind::TaskCommandLineTooLong:
            return "its command line is " + decimal(number) + " bytes long; at most " + decimal(number2) +
                   " bytes are kept";
        case ReasonKind::CannotStartProgram: return "cannot start " + quoted(path) + ": " + system;
        case ReasonKind::TaskChangeable: return "the task can be changed by others than " + other + ": " + cause(0);
        case ReasonKind::NotifyCommandChangeable:
            return "the notify command can be changed by others than " + other + ": " + cause(0);
        case ReasonKind::NotAFolder: return quoted(path) + " is not a folder";
        case ReasonKind::FolderOwnedByOther:
            return "folder " + quoted(path) + " is owned by uid " + decimal(this->number) + ", not root";
        case ReasonKind::FolderWritableByOthers: return "folder " + quoted(path) + " is writable by group or others";
        case ReasonKind::FileNotRegular: return quoted(path) + " is not a regular file";
        case ReasonKind::FileOwnedByOther:
            return quoted(path) + " is owned by uid " + decimal(this->number) + ", not root";
        case ReasonKind::FileWritableByOthers: return quoted(path) + " is writable by group or others";
        case ReasonKind::NamesAFolder: return quoted(path) + " names a folder, not a file";
        case ReasonKind::StickyFolderEntry:
            return quoted(path) + " is in the sticky folder " + quoted(other) + " and owned by uid " +
                   decimal(this->number) + ", not root";
        case ReasonKind::TooManyLinks: return "too many symbolic links at " + quoted(path);
        case ReasonKind::CannotLookAt: return "cannot look at " + quoted(path) + ": " + system;
        case ReasonKind::CannotReadLink: return "cannot read the link " + quoted(path) + ": " + system;
        case ReasonKind::NotAbsolutePath: return quoted(path) + " is not an absolute path";
        case ReasonKind::CannotTellWhere: return "cannot tell where " + quoted(path) + " is: " + system;
        // Uses entry, so the "folder " prefix chosen by number2 applies to this kind and the next
        // three.
        case ReasonKind::NoAccessList: return entry + " has no access list, which lets everyone change it";
        case ReasonKind::UnknownAccessEntry:
            return entry + " has an access entry of a kind not understood, for " + other;
        case ReasonKind::ChangeableBy: return entry + " can be changed by " + other;
        case ReasonKind::OwnedByUntrusted:
            return entry + " is owned by " + other + ", not Administrators, SYSTEM or TrustedInstaller";
        case ReasonKind::LinkOrJunction: return quoted(path) + " is a link or junction; name what it leads to instead";
        case ReasonKind::NotFileOrFolder: return quoted(path) + " is not a file or folder";
        case ReasonKind::CannotReadPermissions: return "cannot read the permissions of " + quoted(path) + ": " + system;
        case ReasonKind::CannotOpenProcessToken: return "cannot open this process's token: " + system;
        case ReasonKind::CannotTellElevation: return "cannot tell whether this process is elevated: " + system;
        case ReasonKind::CannotMakeAdministratorsSid: return "cannot make the Administrators SID: " + system;
        case ReasonKind::CannotTellAdministrator:
            return "cannot tell whether this process is an administrator's: " + system;
        case ReasonKind::IcmpSocketsRefused:
            // other names the protocol, so "ICMPv6" gives "an ICMPv6 socket". causes[0] is the
            // ping socket's failure and causes[1] the raw socket's.
            return "cannot open an " + other + " socket (ping socket: " + cause(0) + "; raw socket: " + cause(1) + ")";
        case ReasonKind::IcmpSocketsNeedPermission:
            return "cannot open an " + other + " socket (ping socket: " + cause(0) + "; raw socket: " + cause(1) +
                   "): allow this group in net.ipv4.ping_group_range or grant CAP_NET_RAW";
        case ReasonKind::IcmpSocketFailedTwice: return "the ICMP socket failed twice while an echo was out";
        case ReasonKind::SequenceNumbersTaken: return "every echo sequence number is taken by an echo still out";
        case ReasonKind::ProbeThreadNotStarted: return "cannot start the probe thread: " + system;
        case ReasonKind::ProbeThreadNoWakeEvent: return "cannot create the probe thread's wake-up event: " + system;
        case ReasonKind::CannotOpenIcmpService: return "cannot open the " + other + " service: " + system;
        case ReasonKind::IcmpServiceSentNoEcho: return "the " + other + " service sent no echo: " + system;
        case ReasonKind::IcmpServiceHandleFailed:
            // The system part is added only when systemError is set, meaning the handle also
            // failed to close. Without it, the sentence stops after "failed" rather than ending in
            // a dangling colon.
            return "the " + other + " service handle failed" +
                   (systemError ? " and could not be closed: " + system : std::string());
        case ReasonKind::IcmpServiceEchoIncomplete:
            return "the " + other + " service could not complete an echo: " + system;
        case ReasonKind::HostNameHasLineBreak: return "a host name is one line";
        case ReasonKind::NotAProbeableAddress:
            return quoted(other) +
                   " is neither a dotted IPv4 address nor an IPv6 address (e.g. 192.0.2.1, 2001:db8::1; "
                   "link-local, IPv4-mapped and zoned ones excluded)";
        case ReasonKind::AddressNeverAnswers:
            return quoted(other) + " is " + silentAddressEnglish(number.value_or(0)) +
                   ": no host answers there, so it misses every round; list the address of a real host";
        case ReasonKind::CannotOpenEditLock: return "cannot open the edit lock " + quoted(path) + ": " + cause(0);
        case ReasonKind::CannotTakeEditLock: return "cannot lock " + quoted(path) + ": " + cause(0);
        case ReasonKind::AlreadyListed:
            // number is the row, counted from 1, and text is the name already on that row, quoted.
            return quoted(other) + " is already listed, as host " + decimal(number) + " (" + quoted(text) +
                   "); not added";
        // text is the host's name, quoted, and other is its address, left unquoted in parentheses.
        case ReasonKind::NoLongerListed: return quoted(text) + " (" + other + ") is no longer in " + quoted(path);
        case ReasonKind::HostListDamagedNotChanged:
            return cause(0) + "; not changed (the service keeps the rows before the damage)";
        case ReasonKind::HostListUnreadableNotChanged: return cause(0) + "; not changed";
        case ReasonKind::CannotTellMonitored: return "cannot tell whether a service monitors these files: " + cause(0);
        case ReasonKind::MonitoredUntilRestart:
            return "these files are monitored by " + holder("another program") +
                   ", which reads them again only when restarted";
        case ReasonKind::ServicePublishesNoState:
            // Three fields are used: number is the pid, path is the files' directory, and other is
            // the state directory that holds no state.
            return "quorbeld (pid " + decimal(number) + ") monitors files in " + quoted(path) +
                   " but publishes no state in " + quoted(other) +
                   ", so which files it runs on is not known; not told (name its state directory with --state-dir)";
        case ReasonKind::LockNamesNonQuorbeld:
            return "the lock names quorbeld (pid " + decimal(number) + "), but that process is not quorbeld";
        case ReasonKind::CannotTellToReload:
            return "cannot tell quorbeld (pid " + decimal(number) + ") to reload: " + cause(0);
        case ReasonKind::HolderUnseen:
            return quoted(path) + " names " + text +
                   ", and whether it still holds the lock cannot be seen on this system";
        case ReasonKind::NoServiceManager: return "cannot open the service control manager: " + system;
        case ReasonKind::OnlyAdministratorReloads:
            return "only an administrator may ask the service to reload (run as administrator)";
        case ReasonKind::NotTheService:
            return "it is not the \"Quorbel\" service (" + system +
                   "); a quorbeld run by hand reads its files again when restarted";
        case ReasonKind::CannotAskServiceState: return "cannot ask the service's state: " + system;
        case ReasonKind::ProbingImpossibleNote: return "probing impossible: " + cause(0);
        case ReasonKind::MonitoringResumedNote: return "monitoring resumed: " + cause(0);
        case ReasonKind::FiredRunningSequence:
            return "trigger fired by host " + quoted(text) + " (" + other + "); running the shutdown sequence";
        case ReasonKind::FiredNoShutdownMethod: return "trigger fired; no shutdown method is set, monitoring stopped";
        case ReasonKind::FiredShutdownAccepted:
            return "trigger fired; shutdown by method " + decimal(number) + " accepted";
        case ReasonKind::FiredDryRunLogged:
            return "trigger fired; dry run: shutdown by method " + decimal(number) +
                   " only logged, nothing was asked of the system";
        case ReasonKind::ServiceStopped: return "service stopped";
        case ReasonKind::NotTheRunningService:
            return "it is not the running \"Quorbel\" service; a quorbeld run by hand reads its files again when "
                   "restarted";
    }
    // Reached only for a kind value outside the enumerators, such as one cast from a stored
    // integer; text then stands as it would for Other.
    return text;
}

namespace {

// The table is looked up by a kind's number: every kind has its entry, in place.
constexpr bool namesFollowTheKinds() {
    // The count must equal kLastReasonKind's value plus one. A table row added without moving
    // kLastReasonKind, or kLastReasonKind moved without its row, fails here.
    if (std::size(kReasonKindNames) != static_cast<std::size_t>(kLastReasonKind) + 1) return false;
    // Entry i must hold the kind whose value is i, so a swapped or misplaced row stops the build
    // rather than misnaming a kind at run time.
    for (std::size_t index = 0; index < std::size(kReasonKindNames); ++index)
        if (static_cast<std::size_t>(kReasonKindNames[index].kind) != index) return false;
    return true;
}
// Evaluated during compilation, so a table out of step with the enum never reaches a running
// program.
static_assert(namesFollowTheKinds(), "kReasonKindNames must name every ReasonKind, in the enum's order");

}  // namespace

// Precondition: kind is one of the enumerators. The static_assert above guarantees that each of
// them indexes its own row.
std::string_view reasonKindName(ReasonKind kind) { return kReasonKindNames[static_cast<std::size_t>(kind)].name; }

// A linear scan with exact, case-sensitive comparison: "cannot-lock" gives CannotLock, while
// "Cannot-Lock" or an empty name gives nothing.
std::optional<ReasonKind> reasonKindNamed(std::string_view name) {
    for (const ReasonKindName& entry : kReasonKindNames)
        if (entry.name == name) return entry.kind;
    return std::nullopt;
}

// codeShown stays false, so only the errno text is shown, without its number appended.
SystemError errnoError(int error) { return SystemError{error, systemErrorText(error), false}; }

// Takes the value and the message that the error_code's category supplies; codeShown is false, so
// the code is not appended when the reason is worded.
SystemError codeError(const std::error_code& error) { return SystemError{error.value(), error.message(), false}; }

}  // namespace quorbel
