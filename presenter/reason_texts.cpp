// The window's words for every kind of Reason.
#include "presenter/texts.h"

#include <cerrno>

#include "presenter/text_pieces.h"

namespace quorbel::presenter::texts {
namespace {

using pieces::decimal;
using pieces::joined;
using pieces::number;
using pieces::quoted;

// What a lock file says of the program holding it.
std::string holderText(const Reason& reason) {
    // An empty text means the lock file named no holder, so a generic holder stands in, whatever
    // the number says.
    if (reason.text.empty()) return "另一个程序（其锁文件未说明是哪个）";
    // Without a pid the holder's text is shown alone, with neither pid nor start.
    if (!reason.number) return reason.text;
    // With text "quorbeld" and number 123 this gives the text, then pid 123, then reason.other as
    // the point the holder has held the lock since.
    return joined({reason.text, "（pid ", number(*reason.number), "，自 ", reason.other, " 起）"});
}

// The holder within a sentence: spaced off the Chinese around it when named.
std::string heldBy(const Reason& reason) {
    // Only a named holder gets spaces on both sides; the generic wording joins the Chinese around
    // it directly.
    return reason.text.empty() ? "另一个程序" : joined({" ", holderText(reason), " "});
}

// Who alone may change the task and its settings: root, or on Windows the administrators.
std::string changers(std::string_view who) { return who == "root" ? " root " : "管理员"; }

// The commonest errno values in the window's own words: the system's text
// for them (in the process's locale, English in most services) says no
// more. Windows words its errors in its own language and carries codes of
// its own, so its texts stay as they came.
std::optional<std::string_view> errnoWords([[maybe_unused]] long long code) {
#ifndef _WIN32
    // Only these codes have words of their own; any other code, and every code on Windows where
    // the switch is compiled out, reaches nullopt.
    switch (code) {
        case ENOENT: return "不存在";
        case EACCES: return "没有权限";
        case EPERM: return "不允许此操作";
        case ENOTDIR: return "路径中有一段不是文件夹";
        case EISDIR: return "它是文件夹";
        case ELOOP: return "符号链接层数过多";
        case ENAMETOOLONG: return "路径过长";
        case EROFS: return "文件系统只读";
        case ENOSPC: return "磁盘空间不足";
        case EDQUOT: return "超出磁盘配额";
        case EEXIST: return "已经存在";
        case EBUSY: return "正被占用";
        case ENOMEM: return "内存不足";
        case EMFILE:
        case ENFILE: return "打开的文件过多";
        case EIO: return "读写出错（输入/输出错误）";
    }
#endif
    // nullopt makes systemText keep the system's own text.
    return std::nullopt;
}

// What kind of address never answers, by the number AddressNeverAnswers carries.
std::string_view silentAddressWords(long long kind) {
    // Each kind number gets its own wording here.
    switch (kind) {
        case 1: return "是保留给文档示例的地址";
        case 2: return "属于 0.0.0.0/8，指本网络而不是某台主机";
        case 3: return "属于保留地址段 240.0.0.0/4";
        case 4: return "是广播地址";
        case 5: return "是组播地址";
        case 6: return "是未指定地址";
    }
    // Any other kind, including the 0 that reasonText passes when the reason carries no number,
    // gets the generic never-answers wording.
    return "是不会应答的地址";
}

std::string systemText(const SystemError& error) {
    // A shown code keeps the system's text and appends the code, so errno words never replace that
    // text in this case.
    if (error.codeShown) return joined({error.text, "（错误 ", number(error.code), "）"});
    // Otherwise a known errno, for example ENOENT, is replaced by the window's words; on Windows
    // this never matches.
    if (const std::optional<std::string_view> words = errnoWords(error.code)) return std::string(*words);
    // An unknown code keeps the text as the system gave it.
    return error.text;
}

}  // namespace

std::string reasonText(const Reason& reason) {
    // cause(i) renders the i-th nested reason recursively, so each cause brings its own causes
    // along.
    const auto cause = [&reason](std::size_t index) {
        // A missing cause yields an empty string, so a wording that names a cause the reason lacks
        // still reads, with that part left empty.
        return index < reason.causes.size() ? reasonText(reason.causes[index]) : std::string();
    };
    // Computed once for every kind before the switch; empty when the reason carries no system
    // error.
    const std::string system = reason.systemError ? systemText(*reason.systemError) : "";
    // The path is quoted once here and reused by every kind that names it.
    const std::string path = quoted(reason.path);
    // number2 equal to 1 puts the folder word before the path; any other value, or none, leaves
    // the quoted path alone; the access-list kinds use this.
    const std::string entry = joined({reason.number2 == 1 ? "文件夹" : "", path});
    // Each kind maps to one sentence built from the reason's text, other, path, numbers and
    // causes.
    switch (reason.kind) {
        // Other carries its wording ready-made in text.
        case ReasonKind::Other: return reason.text;
        // System shows only the system error, in systemText's form.
        case ReasonKind::System: return system;
        // The path comes first, then cause 0 after a colon as the reason the lock failed.
        case ReasonKind::CannotLock: return joined({"无法锁定", path, "：", cause(0)});
        case ReasonKind::LockIsSymbolicLink: return "它是符号链接";
        case ReasonKind::LockNotAFile: return "它不是文件";
        case ReasonKind::LockIsDirectory: return "它是文件夹";
        case ReasonKind::NoDescriptorFree: return "没有空闲的文件描述符";
        case ReasonKind::LockOfOtherUser:
            // number is the user the lock file belongs to, shown through decimal.
            return joined({"它属于用户 ", decimal(reason.number), "，本程序不得持有该用户的锁"});
        case ReasonKind::LockKeptReplaced: return "每次锁定时它都被替换了";
        // The monitored path leads, then the holder as holderText words it.
        case ReasonKind::MonitoredBy: return joined({path, "正由 ", holderText(reason), " 监测"});
        // These four kinds each add a clause to cause 0, the first failure; the two "Nor" kinds
        // add cause 1 as the failure of the second place tried.
        case ReasonKind::NoRuntimeFolder:
            return joined({cause(0), "；也没有可以在其中加锁的运行时文件夹（$XDG_RUNTIME_DIR）"});
        case ReasonKind::NorInRuntimeFolder: return joined({cause(0), "；在运行时文件夹中也无法加锁：", cause(1)});
        case ReasonKind::NoLocalAppDataFolder:
            return joined({cause(0), "；也没有可以在其中加锁的本地应用程序文件夹（%LOCALAPPDATA%）"});
        case ReasonKind::NorInLocalAppDataFolder:
            return joined({cause(0), "；在本地应用程序文件夹中也无法加锁：", cause(1)});
        case ReasonKind::CannotCreateDirectory: return joined({"无法创建文件夹", path, "：", system});
        case ReasonKind::CannotSetDirectoryMode: return joined({"无法设置文件夹", path, "的权限：", system});
        // CannotSave wraps the save's own failure, found in cause 0.
        case ReasonKind::CannotSave: return joined({"无法保存", path, "：", cause(0)});
        case ReasonKind::NoFileName: return "没有给出文件名";
        case ReasonKind::NotARegularFileToReplace: return "它不是普通文件（文件夹、设备或管道永远不会被覆盖）";
        case ReasonKind::NotARegularFile: return "它不是普通文件";
        case ReasonKind::LinkToNothing: return "它是符号链接，指向的文件不存在";
        case ReasonKind::LinkToNonFile: return joined({"它是指向", path, "的符号链接，而那不是普通文件"});
        case ReasonKind::LinkOutsideFolder:
            // reason.other is the folder the link's target lies outside.
            return joined({"它是指向", path, "的符号链接，目标在", quoted(reason.other),
                           "之外；以 root 运行时，保存只跟随指向链接所在文件夹内文件的链接"});
        case ReasonKind::LinkToOtherUsersFile:
            // number is the file's owner and number2 the user the program runs as.
            return joined({"它是指向", path, "的符号链接，该文件属于用户 ", decimal(reason.number),
                           "，而不是本程序运行所用的用户 ", decimal(reason.number2)});
        case ReasonKind::LinkInSharedFolder:
            return joined({path, "是位于其他用户可写的文件夹", quoted(reason.other), "中的符号链接：绝不通过它写入"});
        case ReasonKind::ReadOnly: return "它是只读文件";
        case ReasonKind::UnreadableAtStart: return joined({"启动时无法读取它（", cause(0), "），写入会丢失其中的主机"});
        case ReasonKind::DamagedCopyNotKept: return joined({"未能先把损坏的文件另存一份：", cause(0)});
        case ReasonKind::ValueNotUtf8: return joined({quoted(reason.other), "的值不是 UTF-8 文本"});
        case ReasonKind::ValueHasLineBreak: return joined({quoted(reason.other), "的值不能含有换行符或空字符"});
        case ReasonKind::ValueTooLong:
            // number is the value's size in bytes and number2 the most that can be read back.
            return joined({quoted(reason.other), "的值有 ", decimal(reason.number), " 字节，最多只能读回 ",
                           decimal(reason.number2), " 字节"});
        case ReasonKind::BadIniName:
            // reason.other equal to "section" picks the section-name wording; any other value
            // picks the key-name one.
            return joined({reason.other == "section" ? "节名" : "键名", quoted(reason.text), "无法存入设置文件"});
        case ReasonKind::CannotReadFirst: return joined({"无法先读取它：", cause(0)});
        case ReasonKind::CannotTellLocked: return joined({"无法确定", path, "是否已被锁定：", cause(0)});
        case ReasonKind::CannotTellLockedHere: return joined({"在本系统上不加锁就无法确定", path, "是否已被锁定"});
        case ReasonKind::LockFree: return joined({"没有程序持有", path, "的锁"});
        case ReasonKind::LockHeldByOther:
            return joined(
                {path, "的锁由", heldBy(reason), "持有"});
        case ReasonKind::NotQuorbeldProcess: return joined({"进程 ", decimal(reason.number), " 不是在运行的 quorbeld"});
        case ReasonKind::LockOnlyForItsOwner:
            return joined({path, "只有其所有者（用户 ", decimal(reason.number), "）才能打开"});
        case ReasonKind::LockUnseen:
            return joined({"系统未显示 quorbeld（进程 ", decimal(reason.number), "）持有", path, "的锁"});
        case ReasonKind::NoStateFile: return joined({"quorbeld 未运行（没有", path, "）"});
        case ReasonKind::NotAServiceState: return joined({path, "不是 quorbeld 写下的状态：", reason.text});
        case ReasonKind::ServiceGone:
            // ServiceGone and CannotTellServiceRuns show the pid from number and cause 0 as why
            // the service is gone or could not be checked.
            return joined({"quorbeld 未运行（", path, "所记的 quorbeld（pid ", decimal(reason.number), "）已不在：",
                           cause(0), "）"});
        case ReasonKind::CannotTellServiceRuns:
            return joined(
                {"无法确定", path, "所记的 quorbeld（pid ", decimal(reason.number), "）是否在运行：", cause(0)});
        case ReasonKind::CannotRead: return joined({"无法读取", path, "：", cause(0)});
        case ReasonKind::SettingsGone: return joined({path, "已不存在"});
        case ReasonKind::SettingsEmptied: return joined({path, "中已没有任何设置"});
        case ReasonKind::SettingsKeysLost:
            return joined({path, "中已没有 ", reason.text, "，这些设置继续使用上次读到的值"});
        case ReasonKind::SettingsHeldInForce:
            // With no cause the missing keys come from text and whether the monitor still uses
            // them is unknown; with a cause, cause 0 lists the settings it still uses.
            if (reason.causes.empty())
                return joined({"有监测程序在使用", path, "，无法确定它是否仍在使用文件中缺少的设置（", reason.text,
                               "）：请先手动把这些设置写入文件"});
            return joined({path, "的监测程序仍在使用文件中没有的设置（", cause(0),
                           "）：现在修改会用没人选过的值替换它们，请先手动修好文件"});
        case ReasonKind::FileTooLarge:
            // number is the file's size and number2 the read limit, both in bytes.
            return joined({"文件有 ", decimal(reason.number), " 字节，超过最多读取的 ", decimal(reason.number2), " 字节"});
        case ReasonKind::ShutdownRequestFailed: return joined({"关机请求失败：", cause(0)});
        case ReasonKind::ShutdownCancelled: return "计划的关机已被取消";
        // number is the seconds that have passed since the shutdown was due.
        case ReasonKind::StillUpAfterDue: return joined({"关机时间已过 ", decimal(reason.number), " 秒，本机仍在运行"});
        case ReasonKind::NoShutdownMethod: return "没有设置关机方式";
        case ReasonKind::DryRunOnlyLogged: return "演练：关机只记入日志";
        case ReasonKind::HostListDamaged:
            // number is the byte offset where the damage, or in the next kind the cut, was found.
            return joined(
                {path, "在第 ", decimal(reason.number), " 字节处损坏：那里不是主机记录的开头；之前的主机已读入"});
        case ReasonKind::HostListCutShort:
            return joined({path, "在第 ", decimal(reason.number), " 字节处被截断；之前的主机已读入"});
        case ReasonKind::HostListUnreadable:
            return joined({"无法读取", path, "：", cause(0), "；对主机列表的修改只保存在内存中，不写入文件"});
        case ReasonKind::NoCommandLine: return "没有设置命令行";
        case ReasonKind::CommandNamesNoProgram: return "命令行没有指明程序";
        case ReasonKind::ProgramNotInPath:
            // text is the PATH that was searched and other the program's name.
            return joined({"在 PATH（", reason.text, "）中找不到程序", quoted(reason.other)});
        case ReasonKind::ProgramMissing: return joined({path, "：", system});
        case ReasonKind::ProgramIsDirectory: return joined({path, "是文件夹"});
        case ReasonKind::ProgramNotRegularFile: return joined({path, "不是普通文件"});
        case ReasonKind::SettingsChangeable:
            // changers turns reason.other into root's or the administrators' wording, the same way
            // for all four changeable kinds.
            return joined({"除", changers(reason.other), "以外的用户也能修改设置：", cause(0)});
        case ReasonKind::NotObeyed: return joined({path, "不被采用：", cause(0)});
        case ReasonKind::TaskSettingsChangeable:
            return joined({"除", changers(reason.other), "以外的用户也能修改其设置：", cause(0)});
        case ReasonKind::TaskCommandLineTooLong:
            return joined(
                {"其命令行有 ", decimal(reason.number), " 字节，最多只保存 ", decimal(reason.number2), " 字节"});
        case ReasonKind::CannotStartProgram: return joined({"无法启动", path, "：", system});
        case ReasonKind::TaskChangeable:
            return joined({"除", changers(reason.other), "以外的用户也能修改该任务：", cause(0)});
        case ReasonKind::NotifyCommandChangeable:
            return joined({"除", changers(reason.other), "以外的用户也能修改通知命令：", cause(0)});
        case ReasonKind::NotAFolder: return joined({path, "不是文件夹"});
        case ReasonKind::FolderOwnedByOther:
            // The ownership kinds show the owner's user number from number.
            return joined({"文件夹", path, "的所有者是用户 ", decimal(reason.number), "，而不是 root"});
        case ReasonKind::FolderWritableByOthers: return joined({"同组或其他用户可以写入文件夹", path});
        case ReasonKind::FileNotRegular: return joined({path, "不是普通文件"});
        case ReasonKind::FileOwnedByOther:
            return joined({path, "的所有者是用户 ", decimal(reason.number), "，而不是 root"});
        case ReasonKind::FileWritableByOthers: return joined({"同组或其他用户可以写入", path});
        case ReasonKind::NamesAFolder: return joined({path, "是文件夹，而不是文件"});
        case ReasonKind::StickyFolderEntry:
            return joined({path, "位于粘滞文件夹", quoted(reason.other), "中，其所有者是用户 ", decimal(reason.number),
                           "，而不是 root"});
        case ReasonKind::TooManyLinks: return joined({path, "处的符号链接层数过多"});
        case ReasonKind::CannotLookAt: return joined({"无法查看", path, "：", system});
        case ReasonKind::CannotReadLink: return joined({"无法读取链接", path, "：", system});
        case ReasonKind::NotAbsolutePath: return joined({path, "不是绝对路径"});
        case ReasonKind::CannotTellWhere: return joined({"无法确定", path, "的位置：", system});
        // entry carries the folder word when number2 is 1; in the next kinds other names the
        // account an entry concerns or the owner.
        case ReasonKind::NoAccessList: return joined({entry, "没有访问控制列表，任何人都能修改它"});
        case ReasonKind::UnknownAccessEntry: return joined({entry, "有一项无法识别的访问控制项，针对 ", reason.other});
        case ReasonKind::ChangeableBy: return joined({entry, "可以被 ", reason.other, " 修改"});
        case ReasonKind::OwnedByUntrusted:
            return joined({entry, "的所有者是 ", reason.other, "，而不是管理员组、系统或受信任的安装程序"});
        case ReasonKind::LinkOrJunction: return joined({path, "是链接或联接点；请改为指定它指向的位置"});
        case ReasonKind::NotFileOrFolder: return joined({path, "既不是文件也不是文件夹"});
        case ReasonKind::CannotReadPermissions: return joined({"无法读取", path, "的权限：", system});
        case ReasonKind::CannotOpenProcessToken: return joined({"无法打开本进程的访问令牌：", system});
        case ReasonKind::CannotTellElevation: return joined({"无法确定本进程是否已提升权限：", system});
        case ReasonKind::CannotMakeAdministratorsSid: return joined({"无法生成管理员组的安全标识符：", system});
        case ReasonKind::CannotTellAdministrator: return joined({"无法确定本进程是否属于管理员：", system});
        case ReasonKind::IcmpSocketsRefused:
            // other names the socket kind; cause 0 is the ping socket's failure and cause 1 the
            // raw socket's.
            return joined(
                {"无法打开 ", reason.other, " 套接字（ping 套接字：", cause(0), "；原始套接字：", cause(1), "）"});
        case ReasonKind::IcmpSocketsNeedPermission:
            return joined({"无法打开 ", reason.other, " 套接字（ping 套接字：", cause(0), "；原始套接字：", cause(1),
                           "）：请将本用户组加入 net.ipv4.ping_group_range，或授予 CAP_NET_RAW 权限"});
        case ReasonKind::IcmpSocketFailedTwice: return "有回显未返回时 ICMP 套接字连续两次出错";
        case ReasonKind::SequenceNumbersTaken: return "所有回显序号都被尚未返回的回显占用";
        case ReasonKind::ProbeThreadNotStarted: return joined({"无法启动探测线程：", system});
        case ReasonKind::ProbeThreadNoWakeEvent: return joined({"无法为探测线程创建唤醒事件：", system});
        case ReasonKind::CannotOpenIcmpService: return joined({"无法打开 ", reason.other, " 服务：", system});
        case ReasonKind::IcmpServiceSentNoEcho: return joined({reason.other, " 服务未发出回显：", system});
        case ReasonKind::IcmpServiceHandleFailed:
            // The wording with the system's text is chosen only when a system error came with the
            // reason.
            return reason.systemError ? joined({reason.other, " 服务句柄出错，且无法关闭：", system})
                                      : joined({reason.other, " 服务句柄出错"});
        case ReasonKind::IcmpServiceEchoIncomplete: return joined({reason.other, " 服务无法完成回显：", system});
        case ReasonKind::HostNameHasLineBreak: return "主机名只能有一行";
        case ReasonKind::NotAProbeableAddress:
            return joined({quoted(reason.other),
                           "既不是点分十进制的 IPv4 地址，也不是 IPv6 地址（例如 192.0.2.1、2001:db8::1；"
                           "链路本地地址、IPv4 映射地址和带区域标识的地址除外）"});
        case ReasonKind::AddressNeverAnswers:
            // A missing number becomes 0, which silentAddressWords words generically.
            return joined({quoted(reason.other), silentAddressWords(reason.number.value_or(0)),
                           "，没有主机会应答，每轮都会计为无响应；请填写真实主机的地址"});
        case ReasonKind::CannotOpenEditLock: return joined({"无法打开编辑锁", path, "：", cause(0)});
        case ReasonKind::CannotTakeEditLock: return joined({"无法锁定", path, "：", cause(0)});
        case ReasonKind::AlreadyListed:
            // other is the address asked for, number its place in the list and text that host's
            // entry.
            return joined({quoted(reason.other), "已在列表中，是第 ", decimal(reason.number), " 台主机（",
                           quoted(reason.text), "）；未添加"});
        case ReasonKind::NoLongerListed:
            return joined({quoted(reason.text), "（", reason.other, "）已不在", path, "中"});
        case ReasonKind::HostListDamagedNotChanged: return joined({cause(0), "；未作修改（服务保留损坏处之前的主机）"});
        case ReasonKind::HostListUnreadableNotChanged: return joined({cause(0), "；未作修改"});
        case ReasonKind::CannotTellMonitored: return joined({"无法确定是否有服务在监测这些文件：", cause(0)});
        case ReasonKind::MonitoredUntilRestart:
            // heldBy again supplies the spacing around a named holder.
            return joined({"这些文件正由", heldBy(reason),
                           "监测，它只在重新启动时才会重新读取"});
        case ReasonKind::ServicePublishesNoState:
            // number is the service's pid and other the folder where its state was looked for.
            return joined({"quorbeld（pid ", decimal(reason.number), "）监测", path, "中的文件，但没有在",
                           quoted(reason.other),
                           "中公布状态，无法知道它使用哪些文件；未通知它（请用 --state-dir 指定它的状态文件夹）"});
        case ReasonKind::LockNamesNonQuorbeld:
            return joined({"锁文件记的是 quorbeld（pid ", decimal(reason.number), "），但该进程不是 quorbeld"});
        case ReasonKind::CannotTellToReload:
            return joined({"无法通知 quorbeld（pid ", decimal(reason.number), "）重新读取：", cause(0)});
        case ReasonKind::HolderUnseen:
            return joined({path, "记的是 ", reason.text, "，在本系统上无法看出它是否仍持有锁"});
        case ReasonKind::NoServiceManager: return joined({"无法打开服务控制管理器：", system});
        case ReasonKind::OnlyAdministratorReloads: return "只有管理员才能让服务重新读取（请以管理员身份运行）";
        case ReasonKind::NotTheService:
            return joined({"它不是 Quorbel 服务（", system, "）；手动运行的 quorbeld 只在重新启动时才会重新读取文件"});
        case ReasonKind::CannotAskServiceState: return joined({"无法查询服务的状态：", system});
        // The two note kinds hand their cause's text to the probingImpossible and
        // monitoringResumed wordings of texts.
        case ReasonKind::ProbingImpossibleNote: return probingImpossible(cause(0));
        case ReasonKind::MonitoringResumedNote: return monitoringResumed(cause(0));
        case ReasonKind::FiredRunningSequence:
            return joined({"已由", quoted(reason.text), "（", reason.other, "）触发关机，正在执行关机步骤"});
        case ReasonKind::FiredNoShutdownMethod: return "已触发关机，但没有设置关机方式，已停止监测";
        case ReasonKind::FiredShutdownAccepted:
            // number is the shutdown method, shown as a number.
            return joined({"已触发关机，方式", decimal(reason.number), "的关机请求已被接受"});
        case ReasonKind::FiredDryRunLogged:
            return joined({"已触发关机；演练：方式", decimal(reason.number), "的关机只记入日志，未向系统发出任何请求"});
        case ReasonKind::ServiceStopped: return "服务已停止";
        case ReasonKind::NotTheRunningService:
            return "它不是正在运行的 Quorbel 服务；手动运行的 quorbeld 只在重新启动时才会重新读取文件";
    }
    // Reached only for a kind value that no case names; text is then the only wording left.
    return reason.text;
}

}  // namespace quorbel::presenter::texts
