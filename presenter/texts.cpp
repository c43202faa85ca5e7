/*
 * Builds the parameterised window texts declared in texts.h by joining fixed Simplified Chinese
 * pieces with the caller's values through pieces::joined, which places each value as it is, so a
 * "%" or quote inside a host name or reason is shown unchanged. Signed counts go through
 * pieces::number, sizes through std::to_string. Some texts nest others: the task texts append a
 * shutdown text the caller has already built, and startGraceStatus begins with startGraceUntil. No
 * function keeps state; clockTime hands its formatting to clockText.
 */
#include "presenter/texts.h"

#include "common/local_time.h"
#include "presenter/text_pieces.h"

#include <cmath>

namespace quorbel::presenter::texts {

using pieces::joined;
using pieces::number;
using pieces::quoted;

// The reason follows a line break, so it appears on its own line below the fixed sentence;
// monitoringWithoutLock does the same.
std::string anotherMonitorRunning(std::string_view reason) {
    return joined({"另一个程序正在监测这些文件，本程序不会再次监测。\n", reason});
}
std::string monitoringWithoutLock(std::string_view reason) {
    return joined({"无法锁定这些文件。本程序照常监测，但无法阻止另一个程序同时监测这些文件。\n", reason});
}

// The reason comes after a colon on the same line, unlike the start-up texts above it.
std::string filesNotObeyed(std::string_view reason) {
    return joined(
        {"设置或主机列表文件无法采用（以 root 运行时，其他用户可以修改的文件不被采用），本程序不会监测：", reason});
}
std::string settingsNotObeyed(std::string_view reason) {
    return joined({"设置文件无法采用，继续使用之前读到的设置：", reason});
}
std::string probingImpossible(std::string_view reason) { return joined({"本机无法发送探测，计数已暂停：", reason}); }
// Pieces in order: host, its address in full-width parentheses, the failure count, the rule text,
// then the limit; with failures 3 and limit 3 both numbers are written by number as "3".
std::string triggerFired(std::string_view host, std::string_view address, int failures, std::string_view rule,
                         int limit) {
    return joined({"已触发关机：", host, "（", address, "）无响应", number(failures), "次，规则 ", rule, "，限值 ",
                   number(limit)});
}
std::string monitoringResumed(std::string_view reason) { return joined({"未能关机，已恢复监测：", reason}); }
std::string shutdownRequested(int method) { return joined({"已请求关机（方式", number(method), "）"}); }
std::string shutdownFailed(int method, std::string_view reason) {
    return joined({"关机失败（方式", number(method), "）：", reason});
}
// The task's reason comes first and the shutdown text follows after a full-width semicolon, so the
// task news is read before the shutdown outcome; taskRefused and taskTimedOut keep the same order.
std::string taskNotStarted(std::string_view reason, std::string_view shutdown) {
    return joined({"关机前任务未能启动：", reason, "；", shutdown});
}
std::string taskRefused(std::string_view reason, std::string_view shutdown) {
    return joined({"关机前任务被拒绝执行：", reason, "；", shutdown});
}
// The time limit is written in whole seconds, so a 30-second limit shows as "30" inside the
// parentheses before the shutdown text.
std::string taskTimedOut(long long seconds, std::string_view shutdown) {
    return joined({"关机前任务超时（", number(seconds), "秒），继续关机；", shutdown});
}
std::string hostListDamaged(std::string_view reason) {
    return joined({"主机列表文件已损坏，只载入了损坏处之前的主机：", reason});
}
std::string hostListUnreadable(std::string_view reason) {
    return joined({"无法读取主机列表文件，对列表的修改不会保存：", reason});
}
std::string hostListSaveFailed(std::string_view reason) { return joined({"主机列表未能保存。\n", reason}); }

// The dry-run mark is only appended; the title before it is kept as given.
std::string dryRunTitle(std::string_view title) { return joined({title, "（演练）"}); }
std::string dryRunShutdownAccepted(int method) {
    return joined({"演练：已触发关机（方式", number(method), "），未向系统发出任何请求"});
}

std::string serviceShown(long long pid) {
    return joined({"显示 quorbeld（pid ", number(pid), "）的状态，本窗口不监测"});
}
// Same as serviceShown, with the dry-run note added inside the parentheses after the pid.
std::string serviceShownDryRun(long long pid) {
    return joined({"显示 quorbeld（pid ", number(pid), "，演练，不会关机）的状态，本窗口不监测"});
}
std::string serviceShuttingDown(std::string_view host) { return joined({"正在关机，由 ", host, " 触发"}); }
std::string serviceWaitingForTask(std::string_view task) { return joined({"等待任务结束：", task}); }
// Two counts joined by a slash: 2 answering of 5 probed gives "2/5" before the fixed words.
std::string serviceHostsAnswering(int answering, int probed) {
    return joined({number(answering), "/", number(probed), " 台主机有响应"});
}
std::string serviceNoHostToProbe() { return "没有可探测的主机，不会触发关机"; }
// The rule is wrapped by quoted, so whatever text the settings held is shown between curly quotes
// as it was read.
std::string serviceRuleUnknown(std::string_view rule) {
    return joined({"触发条件", quoted(rule), "无法识别，不会触发关机"});
}
std::string serviceNotRunning(std::string_view reason) {
    return joined({"quorbeld 未运行，本窗口不保护本机：", reason});
}
// Both the pid and the state directory are placed as given; the directory is wrapped by quoted.
std::string serviceStateElsewhere(long long pid, std::string_view stateDirectory) {
    return joined({"quorbeld（pid ", number(pid), "）正在监测这些文件，本机受它保护；但它的状态不在",
                   quoted(stateDirectory), "中（它以另一个 --state-dir 运行），本窗口无法显示它的状态"});
}
std::string serviceStateUnreadable(std::string_view reason) {
    return joined({"无法读取 quorbeld 的状态，本窗口不保护本机：", reason});
}
std::string serviceNotReloaded(std::string_view reason) {
    return joined({"已保存，但 quorbeld 未重新读取。\n", reason});
}

std::string settingsNotSaved(std::string_view reason) { return joined({"设置未能保存。\n", reason}); }
// Byte counts stay std::size_t and go through std::to_string, so they are placed without
// conversion to long long.
std::string taskPathTooLong(std::size_t bytes, std::size_t limit) {
    return joined({"设置未能保存。\n关机前执行的命令行有", std::to_string(bytes), "字节，最多只能保存",
                   std::to_string(limit), "字节。"});
}
std::string savedButTaskCannotStart(std::string_view reason) {
    return joined({"设置已保存，但关机前任务无法执行。\n", reason});
}

// The typed address sits between the same curly quotes quoted() would add, written out inline;
// what was typed, including any zone part after "%", is shown unchanged.
std::string notAnIpv6Address(std::string_view address) {
    return joined({"“", address, "”不是 IPv6 地址（例如 2001:db8::1）。"});
}
std::string ipv6AddressIsIpv4(std::string_view address) {
    return joined({"“", address, "”是 IPv4 地址，请取消勾选“IPv6”后在地址框中输入。"});
}
std::string ipv6AddressHasZone(std::string_view address) {
    return joined({"“", address, "”带有区域标识（%号之后的部分），本程序不探测带区域标识的地址。"});
}
std::string ipv6AddressIsLinkLocal(std::string_view address) {
    return joined({"“", address, "”是链路本地地址（fe80::/10），需要区域标识才能探测，本程序不探测此类地址。"});
}
std::string ipv6AddressIsIpv4Mapped(std::string_view address) {
    return joined({"“", address, "”是 IPv4 映射地址，请取消勾选“IPv6”后按 IPv4 地址输入。"});
}

// The count is written before the names, so a list that someNames cut short with moreHostsMark
// still tells the full number.
std::string trayMissingHosts(std::size_t count, std::string_view names) {
    return joined({"无响应（", std::to_string(count), "）：", names});
}
std::string trayUnsteadyHosts(std::size_t count, std::string_view names) {
    return joined({"最近1小时有过无响应（", std::to_string(count), "）：", names});
}
// Name and percent joined by a space: "db" and 67 give "db 67%".
std::string hostWithShare(std::string_view name, int percent) { return joined({name, " ", number(percent), "%"}); }
// Rule text, a space, then reached over limit: anyHostOption() with 2 and 3 gives its text
// followed by "2/3".
std::string triggerProgress(std::string_view rule, int reached, int limit) {
    return joined({rule, " ", number(reached), "/", number(limit)});
}

std::string hostStopped(std::string_view host, std::string_view address) {
    return joined({host, "（", address, "）停止响应"});
}
std::string hostsStopped(std::size_t count, std::string_view names) {
    return joined({std::to_string(count), " 台主机停止响应：", names});
}
std::string hostAnswering(std::string_view host, std::string_view address) {
    return joined({host, "（", address, "）恢复响应"});
}
std::string hostsAnswering(std::size_t count, std::string_view names) {
    return joined({std::to_string(count), " 台主机恢复响应：", names});
}
std::string fireNoticeCause(std::string_view host, std::string_view address, int failures, std::string_view rule,
                            int limit) {
    return joined(
        {host, "（", address, "）无响应", number(failures), "次，触发条件：", rule, "，无响应计数 ", number(limit)});
}
std::string fireNoticeTask(std::string_view commandLine) { return joined({"关机前执行：", commandLine}); }
std::string fireNoticeMethod(std::string_view method) { return joined({"关机方式：", method}); }

std::string historyTitle(std::string_view host, std::string_view address) {
    return joined({host, "（", address, "）响应历史"});
}
// A missing share shows "-"; otherwise the share is scaled to percent and rounded by std::lround,
// halves away from zero: 0.666 gives 67%, 0.995 gives 100%, 1.0 gives 100%.
std::string answeredShare(std::optional<double> share) {
    if (!share) return "-";
    return joined({number(std::lround(*share * 100.0)), "%"});
}
std::string answeredShares(std::string_view lastHour, std::string_view lastDay) {
    return joined({"应答率：最近1小时 ", lastHour, "，最近24小时 ", lastDay});
}
std::string historyRecentOnly(std::size_t count) {
    return joined({"图中只有 quorbeld 公布的最近 ", std::to_string(count), " 次"});
}
std::string historyMilliseconds(int milliseconds) { return joined({number(milliseconds), " ms"}); }
std::string historyNote(std::string_view span) { return joined({span, "　红色刻度：无响应"}); }

// Formatting is left to clockText; the header promises "HH:MM:SS" in local time.
std::string clockTime(std::chrono::system_clock::time_point when) { return clockText(when); }

std::string startGraceUntil(std::string_view clock) { return joined({"启动宽限至 ", clock}); }

// Begins with startGraceUntil(clock), so the status bar line starts with the same text as the tray
// line; heldHosts is converted to long long for number.
std::string startGraceStatus(std::string_view clock, std::size_t heldHosts) {
    return joined({startGraceUntil(clock), "：", number(static_cast<long long>(heldHosts)),
                   " 台主机自启动以来没有应答，宽限结束前不计数"});
}

}  // namespace quorbel::presenter::texts
