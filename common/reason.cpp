#include "common/reason.h"

#include "common/system_error.h"

namespace quorbel {
namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string decimal(const std::optional<long long>& value) { return value ? std::to_string(*value) : "?"; }

}  // namespace

std::string Reason::english() const {
    const auto cause = [this](std::size_t index) { return index < causes.size() ? causes[index].english() : ""; };
    const std::string system = !systemError ? ""
                               : systemError->codeShown
                                   ? systemError->text + " (error " + std::to_string(systemError->code) + ")"
                                   : systemError->text;
    const std::string entry = (number2 == 1 ? "folder " : "") + quoted(path);
    switch (kind) {
        case ReasonKind::Other: return text;
        case ReasonKind::System: return system;
        case ReasonKind::CannotLock: return "Cannot lock " + quoted(path) + ": " + cause(0);
        case ReasonKind::LockIsSymbolicLink: return "it is a symbolic link";
        case ReasonKind::LockNotAFile: return "not a file";
        case ReasonKind::LockIsDirectory: return "it is a directory";
        case ReasonKind::NoDescriptorFree: return "no file descriptor is free";
        case ReasonKind::MonitoredBy:
            if (text.empty())
                return quoted(path) + " is monitored by another program (its lock file does not say which)";
            if (number)
                return quoted(path) + " is monitored by " + text + " (pid " + decimal(number) + ", since " + other +
                       ")";
            return quoted(path) + " is monitored by " + text;
        case ReasonKind::NoRuntimeFolder:
            return cause(0) + "; and there is no runtime folder ($XDG_RUNTIME_DIR) to lock in";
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
            return "it is a symbolic link to " + quoted(path) + ", which belongs to user " + decimal(this->number) +
                   ", not to user " + decimal(number2) + " that this program runs as";
        case ReasonKind::ReadOnly: return "it is read-only";
        case ReasonKind::UnreadableAtStart:
            return "it could not be read at start (" + cause(0) + "), and writing it would lose the hosts it holds";
        case ReasonKind::DamagedCopyNotKept: return "the damaged file could not be kept aside first: " + cause(0);
        case ReasonKind::ValueNotUtf8: return "the value of " + quoted(other) + " is not UTF-8 text";
        case ReasonKind::ValueHasLineBreak:
            return "The value of " + quoted(other) + " cannot hold a line break or a NUL";
        case ReasonKind::ValueTooLong:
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
            return "the lock of " + quoted(path) + " is held by " + (text.empty() ? "another program" : text);
        case ReasonKind::NotQuorbeldProcess: return "no quorbeld runs as process " + decimal(number);
        case ReasonKind::NoStateFile: return "quorbeld is not running (no " + quoted(path) + ")";
        case ReasonKind::NotAServiceState: return quoted(path) + " is not a state quorbeld wrote: " + text;
        case ReasonKind::ServiceGone:
            return "quorbeld is not running (quorbeld (pid " + decimal(number) + ") of " + quoted(path) +
                   " is gone: " + cause(0) + ")";
        case ReasonKind::CannotTellServiceRuns:
            return "cannot tell whether quorbeld (pid " + decimal(number) + ") of " + quoted(path) +
                   " runs: " + cause(0);
        case ReasonKind::CannotRead: return "cannot read " + quoted(path) + ": " + cause(0);
        case ReasonKind::SettingsGone: return quoted(path) + " does not exist any more";
        case ReasonKind::SettingsEmptied: return quoted(path) + " holds no settings any more";
        case ReasonKind::ShutdownRequestFailed: return "the shutdown request failed: " + cause(0);
        case ReasonKind::ShutdownCancelled: return "the scheduled shutdown was cancelled";
        case ReasonKind::StillUpAfterDue:
            return "the machine is still up " + decimal(number) + " s after the shutdown was due";
        case ReasonKind::NoShutdownMethod: return "no shutdown method is set";
        case ReasonKind::DryRunOnlyLogged: return "dry run: the shutdown was only logged";
        case ReasonKind::HostListDamaged:
            return quoted(path) + " is damaged at byte " + decimal(this->number) +
                   ": no host record starts there; the hosts before it were read";
        case ReasonKind::HostListCutShort:
            return quoted(path) + " is cut short at byte " + decimal(this->number) + ": the hosts before it were read";
        case ReasonKind::HostListUnreadable:
            return "Cannot read " + quoted(path) + ": " + cause(0) +
                   "; changes to the host list are kept in memory only and the file is not written";
        case ReasonKind::NoCommandLine: return "no command line is set";
        case ReasonKind::CommandNamesNoProgram: return "the command line names no program";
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
    }
    return text;
}

SystemError errnoError(int error) { return SystemError{error, systemErrorText(error), false}; }

SystemError codeError(const std::error_code& error) { return SystemError{error.value(), error.message(), false}; }

}  // namespace quorbel
