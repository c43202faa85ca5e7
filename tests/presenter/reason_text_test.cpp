#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/system_error.h"
#include "presenter/texts.h"

namespace quorbel::presenter {
namespace {

// Details as a reason carries them, with no Latin letter of their own, so
// that any letter left in a text comes from the text itself.
constexpr const char* kPath = "〔甲〕";
constexpr const char* kOther = "〔乙〕";
constexpr const char* kText = "〔丙〕";
constexpr long long kNumber = 7001;
constexpr long long kNumber2 = 7002;
// The system's own text is shown as it came, in whatever language that is,
// for a code the window does not word itself.
constexpr const char* kSystemText = "Protocol error";
constexpr long long kUnwordedCode = EPROTO;

std::vector<ReasonKind> everyKindShownInWindows() {
    std::vector<ReasonKind> kinds;
    for (int kind = static_cast<int>(ReasonKind::System); kind <= static_cast<int>(kLastReasonKind); ++kind)
        kinds.push_back(static_cast<ReasonKind>(kind));
    return kinds;
}

Reason withDetails(ReasonKind kind, std::string other = kOther) {
    Reason reason = Reason::at(kind, kPath);
    reason.other = std::move(other);
    reason.text = kText;
    reason.number = kNumber;
    reason.number2 = kNumber2;
    reason.systemError = SystemError{kUnwordedCode, kSystemText, kind == ReasonKind::CannotReadPermissions};
    reason.because(Reason::system(SystemError{kUnwordedCode, kSystemText, false}))
        .because(Reason::of(ReasonKind::LockIsSymbolicLink));
    return reason;
}

// The kinds whose `other` is a word the program itself supplies, with every value it takes.
std::vector<Reason> examplesOf(ReasonKind kind) {
    switch (kind) {
        case ReasonKind::BadIniName: return {withDetails(kind, "section"), withDetails(kind, "key")};
        case ReasonKind::SettingsChangeable:
        case ReasonKind::TaskChangeable:
        case ReasonKind::NotifyCommandChangeable:
        case ReasonKind::TaskSettingsChangeable:
            return {withDetails(kind, "root"), withDetails(kind, "the administrators")};
        case ReasonKind::IcmpSocketsRefused:
        case ReasonKind::IcmpSocketsNeedPermission:
        case ReasonKind::CannotOpenIcmpService:
        case ReasonKind::IcmpServiceSentNoEcho:
        case ReasonKind::IcmpServiceEchoIncomplete: return {withDetails(kind, "ICMP"), withDetails(kind, "ICMPv6")};
        case ReasonKind::IcmpServiceHandleFailed: {
            Reason closed = withDetails(kind, "ICMPv6");
            closed.systemError.reset();
            return {withDetails(kind, "ICMP"), closed};
        }
        case ReasonKind::MonitoredBy:
        case ReasonKind::LockHeldByOther:
        case ReasonKind::MonitoredUntilRestart: {
            Reason unnamed = withDetails(kind);
            unnamed.text.clear();
            Reason unparsed = withDetails(kind);
            unparsed.number.reset();
            return {withDetails(kind), unnamed, unparsed};
        }
        default: return {withDetails(kind)};
    }
}

// What is left of a text once the system's text and the names that are
// the same in every language (commands, variables, the service's name) are taken out.
std::string ownWording(std::string text) {
    static const std::regex kSame(
        "Protocol error|\\bpid\\b|\\broot\\b|\\bPATH\\b|\\bUTF-8\\b|XDG_RUNTIME_DIR|LOCALAPPDATA|\\bquorbeld\\b|"
        "\\bICMP(v6)?\\b|\\bping\\b|net\\.ipv4\\.ping_group_range|CAP_NET_RAW|--state-dir|\\bQuorbel\\b|"
        // Protocol names, and an address given as an example.
        "\\bIPv[46]\\b|2001:db8::1");
    return std::regex_replace(text, kSame, "");
}

bool hasLatinLetter(const std::string& text) { return std::regex_search(text, std::regex("[A-Za-z]")); }

// Every window text that carries a reason.
const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>>& textsWithReasons() {
    static const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> kTexts{
        {"anotherMonitorRunning", [](const std::string& r) { return texts::anotherMonitorRunning(r); }},
        {"monitoringWithoutLock", [](const std::string& r) { return texts::monitoringWithoutLock(r); }},
        {"filesNotObeyed", [](const std::string& r) { return texts::filesNotObeyed(r); }},
        {"probingImpossible", [](const std::string& r) { return texts::probingImpossible(r); }},
        {"settingsNotObeyed", [](const std::string& r) { return texts::settingsNotObeyed(r); }},
        {"monitoringResumed", [](const std::string& r) { return texts::monitoringResumed(r); }},
        {"shutdownFailed", [](const std::string& r) { return texts::shutdownFailed(2, r); }},
        {"taskNotStarted", [](const std::string& r) { return texts::taskNotStarted(r, texts::shutdownRequested(1)); }},
        {"taskRefused", [](const std::string& r) { return texts::taskRefused(r, texts::shutdownRequested(1)); }},
        {"hostListDamaged", [](const std::string& r) { return texts::hostListDamaged(r); }},
        {"hostListUnreadable", [](const std::string& r) { return texts::hostListUnreadable(r); }},
        {"hostListSaveFailed", [](const std::string& r) { return texts::hostListSaveFailed(r); }},
        {"serviceNotRunning", [](const std::string& r) { return texts::serviceNotRunning(r); }},
        {"serviceStateUnreadable", [](const std::string& r) { return texts::serviceStateUnreadable(r); }},
        {"serviceNotReloaded", [](const std::string& r) { return texts::serviceNotReloaded(r); }},
        {"settingsNotSaved", [](const std::string& r) { return texts::settingsNotSaved(r); }},
        {"savedButTaskCannotStart", [](const std::string& r) { return texts::savedButTaskCannotStart(r); }},
    };
    return kTexts;
}

TEST(ReasonTextTest, NoWindowTextWithAReasonHasAnEnglishWord) {
    for (ReasonKind kind : everyKindShownInWindows()) {
        for (const Reason& reason : examplesOf(kind)) {
            const std::string shown = texts::reasonText(reason);
            EXPECT_FALSE(hasLatinLetter(ownWording(shown)))
                << "kind " << static_cast<int>(kind) << ": " << shown << "\n(in English: " << reason.english() << ")";
            for (const auto& [name, text] : textsWithReasons())
                EXPECT_FALSE(hasLatinLetter(ownWording(text(shown)))) << name << ": " << text(shown);
        }
    }
}

// A face's wording may differ, never what it tells: every path, name and
// number the English text names, and the system's text as it came.
TEST(ReasonTextTest, TheChineseTextKeepsEveryDetailTheEnglishOneNames) {
    for (ReasonKind kind : everyKindShownInWindows()) {
        for (const Reason& reason : examplesOf(kind)) {
            const std::string english = reason.english();
            const std::string shown = texts::reasonText(reason);
            const std::vector<std::string> details{
                kPath, kOther, kText, std::to_string(kNumber), std::to_string(kNumber2), kSystemText};
            for (const std::string& detail : details) {
                if (english.find(detail) == std::string::npos) continue;
                EXPECT_NE(shown.find(detail), std::string::npos)
                    << "kind " << static_cast<int>(kind) << " drops " << detail << ": " << shown;
            }
        }
    }
}

TEST(ReasonTextTest, AWindowsErrorKeepsItsCode) {
    const Reason reason = Reason::system(SystemError{5, "拒绝访问。", true});
    EXPECT_EQ(reason.english(), "拒绝访问。 (error 5)");
    EXPECT_EQ(texts::reasonText(reason), "拒绝访问。（错误 5）");
}

#ifndef _WIN32
// A missing file as the program met it on a fresh clone: "…：No such file or
// directory" in the middle of a Chinese sentence. The commonest errno
// values are worded in Chinese; the rest keep the system's text.
TEST(ReasonTextTest, TheCommonestSystemErrorsAreWordedInChinese) {
    for (const int code : {ENOENT, EACCES, EPERM, ENOTDIR, ELOOP, EROFS, ENOSPC, EIO}) {
        const Reason reason = Reason::at(ReasonKind::CannotLookAt, kPath).withSystemError(errnoError(code));
        const std::string shown = texts::reasonText(reason);
        EXPECT_EQ(shown.find(systemErrorText(code)), std::string::npos) << shown;
        EXPECT_FALSE(hasLatinLetter(ownWording(shown))) << shown;
        EXPECT_TRUE(shown.starts_with(std::string("无法查看“") + kPath + "”：")) << shown;
    }
    const Reason unworded = Reason::system(SystemError{kUnwordedCode, kSystemText, false});
    EXPECT_EQ(texts::reasonText(unworded), kSystemText);
}
#endif

}  // namespace
}  // namespace quorbel::presenter
