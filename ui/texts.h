#pragma once

#include <QString>

#include <cmath>
#include <optional>

// Every text the program's windows show, in one place (the shutdown notice
// and the log lines come from the core, which has no Qt). The interface is
// Simplified Chinese; the sources are UTF-8.
namespace quorbel::texts {

// Main window and tray.
inline QString mainWindowTitle() { return QStringLiteral("Ostrane v2.1"); }

inline QString refreshCaption() { return QStringLiteral("刷新"); }
inline QString addCaption() { return QStringLiteral("添加"); }
inline QString deleteCaption() { return QStringLiteral("删除"); }
inline QString settingsCaption() { return QStringLiteral("设置"); }
inline QString helpCaption() { return QStringLiteral("帮助"); }
inline QString minimiseCaption() { return QStringLiteral("最小化"); }

// The caption of the toolbar button at `position` (the separator, 3, and
// any other position have none).
inline QString toolbarCaption(int position) {
    switch (position) {
        case 0: return refreshCaption();
        case 1: return addCaption();
        case 2: return deleteCaption();
        case 4: return settingsCaption();
        case 5: return helpCaption();
        case 6: return minimiseCaption();
        default: return {};
    }
}

// The host list's column headers, by column (0 name, 1 address, 2 response,
// 3 failure count).
inline QString columnHeader(int column) {
    switch (column) {
        case 0: return QStringLiteral("名称");
        case 1: return QStringLiteral("IP地址");
        case 2: return QStringLiteral("响应");
        case 3: return QStringLiteral("无响应计数");
        default: return {};
    }
}

inline QString trayTip() { return QStringLiteral("Quorbel"); }
inline QString trayMenuSettings() { return QStringLiteral("设置"); }
inline QString trayMenuHelp() { return QStringLiteral("帮助"); }
inline QString trayMenuExit() { return QStringLiteral("退出"); }

inline QString closeQuestion() { return QStringLiteral("你确定要关闭此程序吗?"); }
inline QString closeCaption() { return QStringLiteral("关闭"); }

// At start, when another program already monitors the same files; `reason`
// names the directory and that program.
inline QString anotherMonitorRunning(const QString& reason) {
    return QStringLiteral("另一个程序正在监测这些文件，本程序不会再次监测。\n%1").arg(reason);
}
// At start, when the lock on the files cannot be taken; `reason` says why.
inline QString dataDirectoryNotLocked(const QString& reason) {
    return QStringLiteral("无法锁定这些文件，本程序不会监测。\n%1").arg(reason);
}

// Main window status bar.
inline QString probingImpossible(const QString& reason) {
    return QStringLiteral("本机无法发送探测，计数已暂停：%1").arg(reason);
}
inline QString triggerFired(const QString& host, const QString& address, int failures, const QString& rule, int limit) {
    return QStringLiteral("已触发关机：%1（%2）无响应%3次，规则 %4，限值 %5")
        .arg(host, address)
        .arg(failures)
        .arg(rule)
        .arg(limit);
}
// `reason` says why the machine is still up.
inline QString monitoringResumed(const QString& reason) {
    return QStringLiteral("未能关机，已恢复监测：%1").arg(reason);
}
inline QString shutdownRequested(int method) { return QStringLiteral("已请求关机（方式%1）").arg(method); }
inline QString shutdownMethodNotSet() { return QStringLiteral("已触发，但关机方式设置无效，未关机"); }
inline QString shutdownFailed(int method, const QString& reason) {
    return QStringLiteral("关机失败（方式%1）：%2").arg(method).arg(reason);
}
// `reason` says why the operator's task did not run; `shutdown` is
// shutdownRequested(), shutdownMethodNotSet() or shutdownFailed(), shown after it.
inline QString taskNotStarted(const QString& reason, const QString& shutdown) {
    return QStringLiteral("关机前任务未能启动：%1；%2").arg(reason, shutdown);
}
inline QString taskRefused(const QString& reason, const QString& shutdown) {
    return QStringLiteral("关机前任务被拒绝执行：%1；%2").arg(reason, shutdown);
}
// The task was left running when its time limit of `seconds` passed.
inline QString taskTimedOut(long long seconds, const QString& shutdown) {
    return QStringLiteral("关机前任务超时（%1秒），继续关机；%2").arg(seconds).arg(shutdown);
}
// `reason` names the file and says where and why.
inline QString hostListDamaged(const QString& reason) {
    return QStringLiteral("主机列表文件已损坏，只载入了损坏处之前的主机：%1").arg(reason);
}
inline QString hostListUnreadable(const QString& reason) {
    return QStringLiteral("无法读取主机列表文件，对列表的修改不会保存：%1").arg(reason);
}
// Main window host list: the response column of a row whose address the
// program does not probe.
inline QString addressNotProbed() { return QStringLiteral("地址无效，不探测"); }
// A failed save of the host list (main and add-host windows); `reason` names
// the file and says why.
inline QString hostListSaveFailed(const QString& reason) {
    return QStringLiteral("主机列表未能保存。\n%1").arg(reason);
}
inline QString hostListSaveCaption() { return QStringLiteral("保存失败"); }

// A dry run (--dry-run): the title, and the status once the shutdown
// request of method `method` was only logged.
inline QString dryRunTitle(const QString& title) { return QStringLiteral("%1（演练）").arg(title); }
inline QString dryRunShutdownAccepted(int method) {
    return QStringLiteral("演练：已触发关机（方式%1），未向系统发出任何请求").arg(method);
}

// Main window showing a running quorbeld instead of monitoring: the status
// bar's parts, with statusSeparator() between them.
inline QString statusSeparator() { return QStringLiteral("；"); }
inline QString serviceShown(long long pid) {
    return QStringLiteral("显示 quorbeld（pid %1）的状态，本窗口不监测").arg(pid);
}
inline QString serviceShownDryRun(long long pid) {
    return QStringLiteral("显示 quorbeld（pid %1，演练，不会关机）的状态，本窗口不监测").arg(pid);
}
inline QString serviceShuttingDown(const QString& host) { return QStringLiteral("正在关机，由 %1 触发").arg(host); }
inline QString serviceWaitingForTask(const QString& task) { return QStringLiteral("等待任务结束：%1").arg(task); }
// `reason` says why no running quorbeld is seen.
inline QString serviceNotRunning(const QString& reason) {
    return QStringLiteral("quorbeld 未运行，本窗口不保护本机：%1").arg(reason);
}
inline QString serviceStateUnreadable(const QString& reason) {
    return QStringLiteral("无法读取 quorbeld 的状态，本窗口不保护本机：%1").arg(reason);
}
// An edit saved in the service's files that the service did not hear of;
// `reason` says why.
inline QString serviceNotReloaded(const QString& reason) {
    return QStringLiteral("已保存，但 quorbeld 未重新读取。\n%1").arg(reason);
}

// Settings window.
inline QString settingsTitle() { return QStringLiteral("设置"); }
inline QString triggerGroupTitle() { return QStringLiteral("触发条件"); }
inline QString anyHostOption() { return QStringLiteral("任意主机"); }
inline QString allHostsOption() { return QStringLiteral("所有主机"); }
inline QString failLimitLabel() { return QStringLiteral("无响应计数："); }
inline QString optionsGroupTitle() { return QStringLiteral("其他选项"); }
inline QString methodLabel() { return QStringLiteral("关机方式："); }
inline QString modeNormal1Option() { return QStringLiteral("普通1"); }
inline QString modeNormal2Option() { return QStringLiteral("普通2"); }
inline QString modeForce1Option() { return QStringLiteral("强制1"); }
inline QString modeForce2Option() { return QStringLiteral("强制2"); }
inline QString runTaskCheck() { return QStringLiteral("关机前执行："); }
inline QString browseButton() { return QStringLiteral("选择"); }
inline QString saveButton() { return QStringLiteral("保存设置"); }
inline QString savedNotice() { return QStringLiteral("保存完毕！"); }
inline QString savedCaption() { return QStringLiteral("配置"); }
// `reason` names the file and says why.
inline QString settingsNotSaved(const QString& reason) { return QStringLiteral("设置未能保存。\n%1").arg(reason); }
inline QString taskPathTooLong(qsizetype bytes, qsizetype limit) {
    return QStringLiteral("设置未能保存。\n关机前执行的命令行有%1字节，最多只能保存%2字节。").arg(bytes).arg(limit);
}
// The settings were saved, but the task would not run; `reason` says why.
inline QString savedButTaskCannotStart(const QString& reason) {
    return QStringLiteral("设置已保存，但关机前任务无法执行。\n%1").arg(reason);
}

// Add-host window.
inline QString addHostTitle() { return QStringLiteral("新增主机"); }
inline QString hostNameLabel() { return QStringLiteral("名称："); }
inline QString hostAddressLabel() { return QStringLiteral("IP地址："); }
inline QString confirmButton() { return QStringLiteral("确定"); }
inline QString ipv6Check() { return QStringLiteral("IPv6"); }
// Why an address typed as IPv6 is not added; `address` is what was typed.
inline QString addressRefusedCaption() { return QStringLiteral("地址无效"); }
inline QString notAnIpv6Address(const QString& address) {
    return QStringLiteral("“%1”不是 IPv6 地址（例如 2001:db8::1）。").arg(address);
}
inline QString ipv6AddressIsIpv4(const QString& address) {
    return QStringLiteral("“%1”是 IPv4 地址，请取消勾选“IPv6”后在地址框中输入。").arg(address);
}
inline QString ipv6AddressHasZone(const QString& address) {
    return QStringLiteral("“%1”带有区域标识（%号之后的部分），本程序不探测带区域标识的地址。").arg(address);
}
inline QString ipv6AddressIsLinkLocal(const QString& address) {
    return QStringLiteral("“%1”是链路本地地址（fe80::/10），需要区域标识才能探测，本程序不探测此类地址。").arg(address);
}
inline QString ipv6AddressIsIpv4Mapped(const QString& address) {
    return QStringLiteral("“%1”是 IPv4 映射地址，请取消勾选“IPv6”后按 IPv4 地址输入。").arg(address);
}

// Help window.
inline QString helpTitle() { return QStringLiteral("Help"); }
inline QString aboutText() { return QStringLiteral("Quorbel v2.1\n\n版权所有 © Quorbel 开发者"); }
inline QString usageText() {
    return QStringLiteral(
        "使用说明：\n\n"
        "①每15秒检测1次，当列表内的主机PING不通时将执行关机\n"
        "②支持4种关机方式，理论上第一种方式兼容性最好\n"
        "③支持关机之前执行一个任务，比如一个批处理或EXE（等待执行完毕）");
}

// Tray icon's tooltip: trayTip() first, then one line for each of these that applies.
inline QString trayProbingImpossible() { return QStringLiteral("本机无法发送探测，计数已暂停"); }
inline QString trayNotMonitoring() { return QStringLiteral("未在监测，本机不受保护"); }
inline QString trayShuttingDown() { return QStringLiteral("正在关机"); }
// `names` are the first few missing hosts, joined by hostNameSeparator(),
// followed by moreHostsMark() when there are more than those.
inline QString trayMissingHosts(qsizetype count, const QString& names) {
    return QStringLiteral("无响应（%1）：%2").arg(count).arg(names);
}
// Hosts that answer now but missed within the last hour: `names` as in
// trayMissingHosts(), each with its answered share ("db 67%").
inline QString trayUnsteadyHosts(qsizetype count, const QString& names) {
    return QStringLiteral("最近1小时有过无响应（%1）：%2").arg(count).arg(names);
}
inline QString hostWithShare(const QString& name, int percent) {
    return QStringLiteral("%1 %2%").arg(name).arg(percent);
}
inline QString hostNameSeparator() { return QStringLiteral("、"); }
inline QString moreHostsMark() { return QStringLiteral("…"); }
// How far the trigger is from firing: "任意主机 2/3" (the highest count) or
// "所有主机 1/3" (the lowest); `rule` is anyHostOption() or allHostsOption().
inline QString triggerProgress(const QString& rule, int reached, int limit) {
    return QStringLiteral("%1 %2/%3").arg(rule).arg(reached).arg(limit);
}
inline QString triggerNeverFires() { return QStringLiteral("触发条件无效，不会关机"); }

// Desktop notices, shown through the tray icon.
inline QString hostStoppedTitle() { return QStringLiteral("主机无响应"); }
inline QString hostStopped(const QString& host, const QString& address) {
    return QStringLiteral("%1（%2）停止响应").arg(host, address);
}
// Several at once: `names` as in trayMissingHosts().
inline QString hostsStopped(qsizetype count, const QString& names) {
    return QStringLiteral("%1 台主机停止响应：%2").arg(count).arg(names);
}
inline QString hostAnsweringTitle() { return QStringLiteral("主机恢复响应"); }
inline QString hostAnswering(const QString& host, const QString& address) {
    return QStringLiteral("%1（%2）恢复响应").arg(host, address);
}
inline QString hostsAnswering(qsizetype count, const QString& names) {
    return QStringLiteral("%1 台主机恢复响应：%2").arg(count).arg(names);
}
inline QString fireNoticeTitle() { return QStringLiteral("已触发关机"); }
// `rule` is anyHostOption() or allHostsOption().
inline QString fireNoticeCause(const QString& host, const QString& address, int failures, const QString& rule,
                               int limit) {
    return QStringLiteral("%1（%2）无响应%3次，触发条件：%4，无响应计数 %5")
        .arg(host, address)
        .arg(failures)
        .arg(rule)
        .arg(limit);
}
inline QString fireNoticeTask(const QString& commandLine) { return QStringLiteral("关机前执行：%1").arg(commandLine); }
inline QString fireNoticeNoTask() { return QStringLiteral("不执行关机前任务"); }
// `method` is one of the settings window's method options, "普通1" to "强制2".
inline QString fireNoticeMethod(const QString& method) { return QStringLiteral("关机方式：%1").arg(method); }
inline QString fireNoticeNoMethod() { return QStringLiteral("关机方式设置无效，不会关机"); }
inline QString fireNoticeDryRun() { return QStringLiteral("演练：不会向系统发出关机请求"); }

// Response history window, opened by double-clicking a host.
inline QString historyTitle(const QString& host, const QString& address) {
    return QStringLiteral("%1（%2）响应历史").arg(host, address);
}
// A share of answered rounds, rounded to a whole percent; "-" when there was no round.
inline QString answeredShare(std::optional<double> share) {
    if (!share) return QStringLiteral("-");
    return QStringLiteral("%1%").arg(static_cast<int>(std::lround(*share * 100.0)));
}
inline QString answeredShares(const QString& lastHour, const QString& lastDay) {
    return QStringLiteral("应答率：最近1小时 %1，最近24小时 %2").arg(lastHour, lastDay);
}
// The service publishes only its last rounds; the shares are its own, over the hour and the day.
inline QString historyRecentOnly(qsizetype count) {
    return QStringLiteral("图中只有 quorbeld 公布的最近 %1 次").arg(count);
}
inline QString historyDay() { return QStringLiteral("图中为最近24小时"); }
inline QString historyEmpty() { return QStringLiteral("暂无记录"); }
inline QString historyMilliseconds(int milliseconds) { return QStringLiteral("%1 ms").arg(milliseconds); }
// Under the chart: historyDay() or historyRecentOnly(), then the legend.
inline QString historyNote(const QString& span) { return QStringLiteral("%1　红色刻度：无响应").arg(span); }

// Settings window: what an answer does to a host's count ("countMode").
inline QString consecutiveCountCheck() { return QStringLiteral("连续计数（应答后清零）"); }

}  // namespace quorbel::texts
