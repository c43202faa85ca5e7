/*
 * Inline wrappers that hand the presenter's shared texts to Qt. Each function calls the presenter
 * function of the same name in presenter::texts, or for two of them in presenter, and turns its
 * UTF-8 result into a QString through utf8. Any QString argument first goes back to UTF-8 with
 * toStdString, so the presenter builds the whole sentence. Numbers pass through as they are,
 * widened or cast where the presenter's parameter type differs. There is no state here, and the
 * functions can be called in any order.
 */
#pragma once

#include <QString>

#include <optional>
#include <string_view>

#include "presenter/host_list_view.h"
#include "presenter/main_window_rules.h"
#include "presenter/texts.h"

// Every text the program's windows show, as Qt wants them: the texts
// themselves are the presenter's, UTF-8, shared with the program's other faces.
namespace quorbel::texts {

// The size is passed explicitly, so the view need not end in a NUL, and an empty view gives an
// empty QString.
inline QString utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

namespace shared = presenter::texts;

// Why something failed, in the interface's language.
inline QString reasonText(const Reason& reason) { return utf8(shared::reasonText(reason)); }

// Main window and tray.
inline QString mainWindowTitle() { return utf8(shared::mainWindowTitle()); }

// The toolbar captions, one function each, are the presenter's texts converted unchanged;
// toolbarCaption below picks a caption by position instead.
inline QString refreshCaption() { return utf8(shared::refreshCaption()); }
inline QString addCaption() { return utf8(shared::addCaption()); }
inline QString deleteCaption() { return utf8(shared::deleteCaption()); }
inline QString settingsCaption() { return utf8(shared::settingsCaption()); }
inline QString helpCaption() { return utf8(shared::helpCaption()); }
inline QString minimiseCaption() { return utf8(shared::minimiseCaption()); }

// The caption of the toolbar button at `position` (the separator, 3, and
// any other position have none).
inline QString toolbarCaption(int position) { return utf8(presenter::toolbarCaption(position)); }

// The host list's column headers, by column (0 name, 1 address, 2 response,
// 3 failure count).
inline QString columnHeader(int column) { return utf8(presenter::columnHeader(column)); }

// The tray's tooltip and menu item names, wrapped the same way as the captions.
inline QString trayTip() { return utf8(shared::trayTip()); }
inline QString trayMenuSettings() { return utf8(shared::trayMenuSettings()); }
inline QString trayMenuHelp() { return utf8(shared::trayMenuHelp()); }
inline QString trayMenuExit() { return utf8(shared::trayMenuExit()); }

// Texts with no arguments are fixed strings. Those that take QStrings convert each argument to
// UTF-8 before the presenter puts it into its sentence.
inline QString closeQuestion() { return utf8(shared::closeQuestion()); }
inline QString closeCaption() { return utf8(shared::closeCaption()); }

// A reason that is already a QString goes back to UTF-8 here, so the presenter words the whole
// message around it in one language.
inline QString anotherMonitorRunning(const QString& reason) {
    return utf8(shared::anotherMonitorRunning(reason.toStdString()));
}
inline QString monitoringWithoutLock(const QString& reason) {
    return utf8(shared::monitoringWithoutLock(reason.toStdString()));
}

// Main window status bar.
inline QString filesNotObeyed(const QString& reason) { return utf8(shared::filesNotObeyed(reason.toStdString())); }
inline QString settingsNotObeyed(const QString& reason) {
    return utf8(shared::settingsNotObeyed(reason.toStdString()));
}
inline QString probingImpossible(const QString& reason) {
    return utf8(shared::probingImpossible(reason.toStdString()));
}
// host, address and rule become UTF-8 std::strings, while failures and limit stay ints that the
// presenter formats itself, for example 3 failures against a limit of 3.
inline QString triggerFired(const QString& host, const QString& address, int failures, const QString& rule, int limit) {
    return utf8(shared::triggerFired(host.toStdString(), address.toStdString(), failures, rule.toStdString(), limit));
}
inline QString monitoringResumed(const QString& reason) {
    return utf8(shared::monitoringResumed(reason.toStdString()));
}
// method is a number passed as an int; the presenter chooses the words for it.
inline QString shutdownRequested(int method) { return utf8(shared::shutdownRequested(method)); }
inline QString shutdownMethodNotSet() { return utf8(shared::shutdownMethodNotSet()); }
inline QString shutdownFailed(int method, const QString& reason) {
    return utf8(shared::shutdownFailed(method, reason.toStdString()));
}
// shutdown is a second, already worded text that goes into the sentence next to the reason.
inline QString taskNotStarted(const QString& reason, const QString& shutdown) {
    return utf8(shared::taskNotStarted(reason.toStdString(), shutdown.toStdString()));
}
inline QString taskRefused(const QString& reason, const QString& shutdown) {
    return utf8(shared::taskRefused(reason.toStdString(), shutdown.toStdString()));
}
// seconds is taken as long long, so a long wait is not narrowed to int on its way to the
// presenter.
inline QString taskTimedOut(long long seconds, const QString& shutdown) {
    return utf8(shared::taskTimedOut(seconds, shutdown.toStdString()));
}
inline QString hostListDamaged(const QString& reason) { return utf8(shared::hostListDamaged(reason.toStdString())); }
inline QString hostListUnreadable(const QString& reason) {
    return utf8(shared::hostListUnreadable(reason.toStdString()));
}
inline QString addressNotProbed() { return utf8(shared::addressNotProbed()); }
inline QString hostListSaveFailed(const QString& reason) {
    return utf8(shared::hostListSaveFailed(reason.toStdString()));
}
inline QString hostListSaveCaption() { return utf8(shared::hostListSaveCaption()); }

// Takes a whole title and returns the presenter's version of it, still as a QString.
inline QString dryRunTitle(const QString& title) { return utf8(shared::dryRunTitle(title.toStdString())); }
inline QString dryRunShutdownAccepted(int method) { return utf8(shared::dryRunShutdownAccepted(method)); }

// Main window showing a running quorbeld instead of monitoring.
inline QString statusSeparator() { return utf8(shared::statusSeparator()); }
// The process id travels as long long, so it is not narrowed to int on the way.
inline QString serviceShown(long long pid) { return utf8(shared::serviceShown(pid)); }
inline QString serviceShownDryRun(long long pid) { return utf8(shared::serviceShownDryRun(pid)); }
inline QString serviceShuttingDown(const QString& host) {
    return utf8(shared::serviceShuttingDown(host.toStdString()));
}
inline QString serviceWaitingForTask(const QString& task) {
    return utf8(shared::serviceWaitingForTask(task.toStdString()));
}
// Two counts that the presenter puts into one sentence, for example 2 answering out of 3 probed.
inline QString serviceHostsAnswering(int answering, int probed) {
    return utf8(shared::serviceHostsAnswering(answering, probed));
}
inline QString serviceNoHostToProbe() { return utf8(shared::serviceNoHostToProbe()); }
inline QString serviceRuleUnknown(const QString& rule) { return utf8(shared::serviceRuleUnknown(rule.toStdString())); }
inline QString serviceNotRunning(const QString& reason) {
    return utf8(shared::serviceNotRunning(reason.toStdString()));
}
inline QString serviceStateUnreadable(const QString& reason) {
    return utf8(shared::serviceStateUnreadable(reason.toStdString()));
}
inline QString serviceNotReloaded(const QString& reason) {
    return utf8(shared::serviceNotReloaded(reason.toStdString()));
}

// Settings window.
inline QString settingsTitle() { return utf8(shared::settingsTitle()); }
inline QString triggerGroupTitle() { return utf8(shared::triggerGroupTitle()); }
inline QString anyHostOption() { return utf8(shared::anyHostOption()); }
inline QString allHostsOption() { return utf8(shared::allHostsOption()); }
inline QString failLimitLabel() { return utf8(shared::failLimitLabel()); }
inline QString optionsGroupTitle() { return utf8(shared::optionsGroupTitle()); }
inline QString methodLabel() { return utf8(shared::methodLabel()); }
inline QString modeNormal1Option() { return utf8(shared::modeNormal1Option()); }
inline QString modeNormal2Option() { return utf8(shared::modeNormal2Option()); }
inline QString modeForce1Option() { return utf8(shared::modeForce1Option()); }
inline QString modeForce2Option() { return utf8(shared::modeForce2Option()); }
inline QString runTaskCheck() { return utf8(shared::runTaskCheck()); }
inline QString browseButton() { return utf8(shared::browseButton()); }
inline QString saveButton() { return utf8(shared::saveButton()); }
inline QString savedNotice() { return utf8(shared::savedNotice()); }
inline QString savedCaption() { return utf8(shared::savedCaption()); }
inline QString settingsNotSaved(const QString& reason) { return utf8(shared::settingsNotSaved(reason.toStdString())); }
// Both sizes are Qt's signed qsizetype and are cast to std::size_t, the type the presenter takes.
inline QString taskPathTooLong(qsizetype bytes, qsizetype limit) {
    return utf8(shared::taskPathTooLong(static_cast<std::size_t>(bytes), static_cast<std::size_t>(limit)));
}
inline QString savedButTaskCannotStart(const QString& reason) {
    return utf8(shared::savedButTaskCannotStart(reason.toStdString()));
}
inline QString consecutiveCountCheck() { return utf8(shared::consecutiveCountCheck()); }
inline QString startGraceLabel() { return utf8(shared::startGraceLabel()); }
inline QString startGraceHelp() { return utf8(shared::startGraceHelp()); }

// Add-host window.
inline QString addHostTitle() { return utf8(shared::addHostTitle()); }
inline QString hostNameLabel() { return utf8(shared::hostNameLabel()); }
inline QString hostAddressLabel() { return utf8(shared::hostAddressLabel()); }
inline QString confirmButton() { return utf8(shared::confirmButton()); }
inline QString ipv6Check() { return utf8(shared::ipv6Check()); }
inline QString addressRefusedCaption() { return utf8(shared::addressRefusedCaption()); }
// Each of these takes the refused address so the message can quote it; which check refused the
// address decides which function is called.
inline QString notAnIpv6Address(const QString& address) {
    return utf8(shared::notAnIpv6Address(address.toStdString()));
}
inline QString ipv6AddressIsIpv4(const QString& address) {
    return utf8(shared::ipv6AddressIsIpv4(address.toStdString()));
}
inline QString ipv6AddressHasZone(const QString& address) {
    return utf8(shared::ipv6AddressHasZone(address.toStdString()));
}
inline QString ipv6AddressIsLinkLocal(const QString& address) {
    return utf8(shared::ipv6AddressIsLinkLocal(address.toStdString()));
}
inline QString ipv6AddressIsIpv4Mapped(const QString& address) {
    return utf8(shared::ipv6AddressIsIpv4Mapped(address.toStdString()));
}

// Help window.
inline QString helpTitle() { return utf8(shared::helpTitle()); }
// The help window's two long texts, converted whole.
inline QString aboutText() { return utf8(shared::aboutText()); }
inline QString usageText() { return utf8(shared::usageText()); }

// Tray icon's tooltip parts.
inline QString trayProbingImpossible() { return utf8(shared::trayProbingImpossible()); }
inline QString trayNotMonitoring() { return utf8(shared::trayNotMonitoring()); }
inline QString trayShuttingDown() { return utf8(shared::trayShuttingDown()); }
// count is cast from Qt's qsizetype to std::size_t, and names arrives as one finished text.
inline QString trayMissingHosts(qsizetype count, const QString& names) {
    return utf8(shared::trayMissingHosts(static_cast<std::size_t>(count), names.toStdString()));
}
inline QString trayUnsteadyHosts(qsizetype count, const QString& names) {
    return utf8(shared::trayUnsteadyHosts(static_cast<std::size_t>(count), names.toStdString()));
}
// The presenter formats the int percent together with the host's name.
inline QString hostWithShare(const QString& name, int percent) {
    return utf8(shared::hostWithShare(name.toStdString(), percent));
}
inline QString hostNameSeparator() { return utf8(shared::hostNameSeparator()); }
inline QString moreHostsMark() { return utf8(shared::moreHostsMark()); }
// reached and limit are ints, for example 2 of 3, and rule is converted to UTF-8 like the other
// texts.
inline QString triggerProgress(const QString& rule, int reached, int limit) {
    return utf8(shared::triggerProgress(rule.toStdString(), reached, limit));
}
inline QString triggerNeverFires() { return utf8(shared::triggerNeverFires()); }

// Desktop notices, shown through the tray icon.
inline QString hostStoppedTitle() { return utf8(shared::hostStoppedTitle()); }
inline QString hostStopped(const QString& host, const QString& address) {
    return utf8(shared::hostStopped(host.toStdString(), address.toStdString()));
}
inline QString hostsStopped(qsizetype count, const QString& names) {
    return utf8(shared::hostsStopped(static_cast<std::size_t>(count), names.toStdString()));
}
inline QString hostAnsweringTitle() { return utf8(shared::hostAnsweringTitle()); }
inline QString hostAnswering(const QString& host, const QString& address) {
    return utf8(shared::hostAnswering(host.toStdString(), address.toStdString()));
}
inline QString hostsAnswering(qsizetype count, const QString& names) {
    return utf8(shared::hostsAnswering(static_cast<std::size_t>(count), names.toStdString()));
}
inline QString fireNoticeTitle() { return utf8(shared::fireNoticeTitle()); }
// Takes the same arguments as triggerFired, but gives the wording for the desktop notice.
inline QString fireNoticeCause(const QString& host, const QString& address, int failures, const QString& rule,
                               int limit) {
    return utf8(
        shared::fireNoticeCause(host.toStdString(), address.toStdString(), failures, rule.toStdString(), limit));
}
inline QString fireNoticeTask(const QString& commandLine) {
    return utf8(shared::fireNoticeTask(commandLine.toStdString()));
}
inline QString fireNoticeNoTask() { return utf8(shared::fireNoticeNoTask()); }
inline QString fireNoticeMethod(const QString& method) { return utf8(shared::fireNoticeMethod(method.toStdString())); }
inline QString fireNoticeNoMethod() { return utf8(shared::fireNoticeNoMethod()); }
inline QString fireNoticeDryRun() { return utf8(shared::fireNoticeDryRun()); }

// Response history window, opened by double-clicking a host.
inline QString historyTitle(const QString& host, const QString& address) {
    return utf8(shared::historyTitle(host.toStdString(), address.toStdString()));
}
// The optional is passed on as it is, so an empty one is worded by the presenter as well.
inline QString answeredShare(std::optional<double> share) { return utf8(shared::answeredShare(share)); }
inline QString answeredShares(const QString& lastHour, const QString& lastDay) {
    return utf8(shared::answeredShares(lastHour.toStdString(), lastDay.toStdString()));
}
// count is cast from qsizetype to std::size_t, as in the tray texts.
inline QString historyRecentOnly(qsizetype count) {
    return utf8(shared::historyRecentOnly(static_cast<std::size_t>(count)));
}
inline QString historyDay() { return utf8(shared::historyDay()); }
inline QString historyEmpty() { return utf8(shared::historyEmpty()); }
inline QString historyMilliseconds(int milliseconds) { return utf8(shared::historyMilliseconds(milliseconds)); }
// span is text that has already been worded, passed back to UTF-8.
inline QString historyNote(const QString& span) { return utf8(shared::historyNote(span.toStdString())); }

}  // namespace quorbel::texts
