#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/reason.h"

// Every text the program's windows show, UTF-8, for every face of the
// program (the shutdown notice and the log lines come from the core). The
// interface is Simplified Chinese.
namespace quorbel::presenter::texts {

// Main window and tray.
constexpr std::string_view mainWindowTitle() { return "Ostrane v2.1"; }

constexpr std::string_view refreshCaption() { return "刷新"; }
constexpr std::string_view addCaption() { return "添加"; }
constexpr std::string_view deleteCaption() { return "删除"; }
constexpr std::string_view settingsCaption() { return "设置"; }
constexpr std::string_view helpCaption() { return "帮助"; }
constexpr std::string_view minimiseCaption() { return "最小化"; }

constexpr std::string_view trayTip() { return "Quorbel"; }
constexpr std::string_view trayMenuSettings() { return "设置"; }
constexpr std::string_view trayMenuHelp() { return "帮助"; }
constexpr std::string_view trayMenuExit() { return "退出"; }

constexpr std::string_view closeQuestion() { return "你确定要关闭此程序吗?"; }
constexpr std::string_view closeCaption() { return "关闭"; }

// Why something failed, in the interface's language: the paths, names and
// numbers it carries are placed as they are, and the system's own error
// text is appended as the system gave it.
std::string reasonText(const Reason& reason);

// At start, when another program already monitors the same files; `reason`
// names the directory and that program.
std::string anotherMonitorRunning(std::string_view reason);
// At start, when the lock on the files cannot be had at all: the program
// monitors them anyway; `reason` says why.
std::string monitoringWithoutLock(std::string_view reason);

// At start, when the settings or the host list cannot be read, or may be
// changed by others than root while this program runs as root; `reason`
// names the file and says which.
std::string filesNotObeyed(std::string_view reason);

// Main window status bar.
std::string probingImpossible(std::string_view reason);
// "config.ini" cannot be read or obeyed now; the settings read before stay in force.
std::string settingsNotObeyed(std::string_view reason);
// `rule` is anyHostOption() or allHostsOption().
std::string triggerFired(std::string_view host, std::string_view address, int failures, std::string_view rule,
                         int limit);
// `reason` says why the machine is still up.
std::string monitoringResumed(std::string_view reason);
std::string shutdownRequested(int method);
constexpr std::string_view shutdownMethodNotSet() { return "已触发，但关机方式设置无效，未关机"; }
std::string shutdownFailed(int method, std::string_view reason);
// `reason` says why the operator's task did not run; `shutdown` is
// shutdownRequested(), shutdownMethodNotSet() or shutdownFailed(), shown after it.
std::string taskNotStarted(std::string_view reason, std::string_view shutdown);
std::string taskRefused(std::string_view reason, std::string_view shutdown);
// The task was left running when its time limit of `seconds` passed.
std::string taskTimedOut(long long seconds, std::string_view shutdown);
// `reason` names the file and says where and why.
std::string hostListDamaged(std::string_view reason);
std::string hostListUnreadable(std::string_view reason);
// Main window host list: the response column of a row whose address the
// program does not probe. Both fit their narrow columns (80 and 90 pixels).
constexpr std::string_view addressNotProbed() { return "地址无效"; }
// In the count column of a host silent since the start, within the start grace.
constexpr std::string_view waitingForFirstAnswer() { return "待首次应答"; }
// "HH:MM:SS" in local time.
std::string clockTime(std::chrono::system_clock::time_point when);
// The tray's line while the start grace holds silent hosts: "启动宽限至 HH:MM:SS".
std::string startGraceUntil(std::string_view clock);
// The status bar's line then, with how many hosts it holds.
std::string startGraceStatus(std::string_view clock, std::size_t heldHosts);
// A failed save of the host list (main and add-host windows); `reason` names
// the file and says why.
std::string hostListSaveFailed(std::string_view reason);
constexpr std::string_view hostListSaveCaption() { return "保存失败"; }
// Before the name of a host added since the host list was last saved whole.
constexpr std::string_view notSavedMark() { return "（未保存）"; }

// A dry run (--dry-run): the title, and the status once the shutdown
// request of method `method` was only logged.
std::string dryRunTitle(std::string_view title);
std::string dryRunShutdownAccepted(int method);

// Main window showing a running quorbeld instead of monitoring: the status
// bar's parts, with statusSeparator() between them.
constexpr std::string_view statusSeparator() { return "；"; }
std::string serviceShown(long long pid);
std::string serviceShownDryRun(long long pid);
std::string serviceShuttingDown(std::string_view host);
std::string serviceWaitingForTask(std::string_view task);
// How many of the hosts it probes answered last; then how far its trigger
// is from firing (triggerProgress), or why it cannot fire.
std::string serviceHostsAnswering(int answering, int probed);
std::string serviceNoHostToProbe();
std::string serviceRuleUnknown(std::string_view rule);
// `reason` says why no running quorbeld is seen.
std::string serviceNotRunning(std::string_view reason);
// A quorbeld holds the files but publishes its state outside `stateDirectory`.
std::string serviceStateElsewhere(long long pid, std::string_view stateDirectory);
std::string serviceStateUnreadable(std::string_view reason);
// An edit saved in the service's files that the service did not hear of;
// `reason` says why.
std::string serviceNotReloaded(std::string_view reason);

// Settings window.
constexpr std::string_view settingsTitle() { return "设置"; }
constexpr std::string_view triggerGroupTitle() { return "触发条件"; }
constexpr std::string_view anyHostOption() { return "任意主机"; }
constexpr std::string_view allHostsOption() { return "所有主机"; }
constexpr std::string_view failLimitLabel() { return "无响应计数："; }
constexpr std::string_view optionsGroupTitle() { return "其他选项"; }
constexpr std::string_view methodLabel() { return "关机方式："; }
constexpr std::string_view modeNormal1Option() { return "普通1"; }
constexpr std::string_view modeNormal2Option() { return "普通2"; }
constexpr std::string_view modeForce1Option() { return "强制1"; }
constexpr std::string_view modeForce2Option() { return "强制2"; }
constexpr std::string_view runTaskCheck() { return "关机前执行："; }
constexpr std::string_view browseButton() { return "选择"; }
constexpr std::string_view saveButton() { return "保存设置"; }
constexpr std::string_view savedNotice() { return "保存完毕！"; }
constexpr std::string_view savedCaption() { return "配置"; }
// What an answer does to a host's count ("countMode").
constexpr std::string_view consecutiveCountCheck() { return "连续计数（应答后清零）"; }
// How long after the start a host that has not answered yet is not counted ("startGrace").
constexpr std::string_view startGraceLabel() { return "启动宽限（秒）："; }
constexpr std::string_view startGraceHelp() {
    return "监测开始后（或取消关机后恢复监测时），从未应答过的主机在这段时间内只显示“待首次应答”，不计数；"
           "来电后路由器和交换机往往比本机启动得晚，这样本机不会再次关机。0 表示从第一轮起就计数。";
}
// `reason` names the file and says why.
std::string settingsNotSaved(std::string_view reason);
std::string taskPathTooLong(std::size_t bytes, std::size_t limit);
// The settings were saved, but the task would not run; `reason` says why.
std::string savedButTaskCannotStart(std::string_view reason);

// Add-host window.
constexpr std::string_view addHostTitle() { return "新增主机"; }
constexpr std::string_view hostNameLabel() { return "名称："; }
constexpr std::string_view hostAddressLabel() { return "IP地址："; }
constexpr std::string_view confirmButton() { return "确定"; }
constexpr std::string_view ipv6Check() { return "IPv6"; }
// Why an address typed as IPv6 is not added; `address` is what was typed.
constexpr std::string_view addressRefusedCaption() { return "地址无效"; }
// An address that is added, but that no host will ever answer at.
constexpr std::string_view addressNeverAnswersCaption() { return "地址不会应答"; }
std::string notAnIpv6Address(std::string_view address);
std::string ipv6AddressIsIpv4(std::string_view address);
std::string ipv6AddressHasZone(std::string_view address);
std::string ipv6AddressIsLinkLocal(std::string_view address);
std::string ipv6AddressIsIpv4Mapped(std::string_view address);

// Help window.
constexpr std::string_view helpTitle() { return "Help"; }
constexpr std::string_view aboutText() { return "Quorbel v2.1\n\n版权所有 © Quorbel 开发者"; }
constexpr std::string_view usageText() {
    return "使用说明：\n\n"
           "①每15秒检测1次，当列表内的主机PING不通时将执行关机\n"
           "②支持4种关机方式，理论上第一种方式兼容性最好\n"
           "③支持关机之前执行一个任务，比如一个批处理或EXE（等待执行完毕）";
}

// Tray icon's tooltip: trayTip() first, then one line for each of these that applies.
constexpr std::string_view trayProbingImpossible() { return "本机无法发送探测，计数已暂停"; }
constexpr std::string_view trayNotMonitoring() { return "未在监测，本机不受保护"; }
constexpr std::string_view trayShuttingDown() { return "正在关机"; }
// `names` are the first few missing hosts, joined by hostNameSeparator(),
// followed by moreHostsMark() when there are more than those.
std::string trayMissingHosts(std::size_t count, std::string_view names);
// Hosts that answer now but missed within the last hour: `names` as in
// trayMissingHosts(), each with its answered share ("db 67%").
std::string trayUnsteadyHosts(std::size_t count, std::string_view names);
std::string hostWithShare(std::string_view name, int percent);
constexpr std::string_view hostNameSeparator() { return "、"; }
constexpr std::string_view moreHostsMark() { return "…"; }
// How far the trigger is from firing: "任意主机 2/3" (the highest count) or
// "所有主机 1/3" (the lowest); `rule` is anyHostOption() or allHostsOption().
std::string triggerProgress(std::string_view rule, int reached, int limit);
constexpr std::string_view triggerNeverFires() { return "触发条件无效，不会关机"; }

// Desktop notices, shown through the tray icon.
constexpr std::string_view hostStoppedTitle() { return "主机无响应"; }
std::string hostStopped(std::string_view host, std::string_view address);
// Several at once: `names` as in trayMissingHosts().
std::string hostsStopped(std::size_t count, std::string_view names);
constexpr std::string_view hostAnsweringTitle() { return "主机恢复响应"; }
std::string hostAnswering(std::string_view host, std::string_view address);
std::string hostsAnswering(std::size_t count, std::string_view names);
constexpr std::string_view fireNoticeTitle() { return "已触发关机"; }
// `rule` is anyHostOption() or allHostsOption().
std::string fireNoticeCause(std::string_view host, std::string_view address, int failures, std::string_view rule,
                            int limit);
std::string fireNoticeTask(std::string_view commandLine);
constexpr std::string_view fireNoticeNoTask() { return "不执行关机前任务"; }
// `method` is one of the settings window's method options, "普通1" to "强制2".
std::string fireNoticeMethod(std::string_view method);
constexpr std::string_view fireNoticeNoMethod() { return "关机方式设置无效，不会关机"; }
constexpr std::string_view fireNoticeDryRun() { return "演练：不会向系统发出关机请求"; }

// Response history window, opened by double-clicking a host.
std::string historyTitle(std::string_view host, std::string_view address);
// A share of answered rounds, rounded to a whole percent; "-" when there was no round.
std::string answeredShare(std::optional<double> share);
std::string answeredShares(std::string_view lastHour, std::string_view lastDay);
// The service publishes only its last rounds; the shares are its own, over the hour and the day.
std::string historyRecentOnly(std::size_t count);
constexpr std::string_view historyDay() { return "图中为最近24小时"; }
constexpr std::string_view historyEmpty() { return "暂无记录"; }
std::string historyMilliseconds(int milliseconds);
// Under the chart: historyDay() or historyRecentOnly(), then the legend.
std::string historyNote(std::string_view span);

}  // namespace quorbel::presenter::texts
