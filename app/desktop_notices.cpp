#include "app/desktop_notices.h"

#include <QSystemTrayIcon>

#include "ui/texts.h"

namespace quorbel {
namespace {

// Long enough to be read by someone who glanced away.
constexpr int kNoticeMilliseconds = 15000;

QSystemTrayIcon::MessageIcon messageIcon(Notice::Kind kind) {
    switch (kind) {
        case Notice::Kind::Warning: return QSystemTrayIcon::Warning;
        case Notice::Kind::Critical: return QSystemTrayIcon::Critical;
        case Notice::Kind::Information: break;
    }
    return QSystemTrayIcon::Information;
}

Notice shown(const presenter::Notice& notice) {
    return Notice{notice.kind, texts::utf8(notice.title), texts::utf8(notice.text)};
}

}  // namespace

void TrayNotices::show(const Notice& notice) {
    icon_.showMessage(notice.title, notice.text, messageIcon(notice.kind), kNoticeMilliseconds);
}

std::vector<Notice> turnNotices(const HostTurns& turns) {
    std::vector<Notice> notices;
    for (const presenter::Notice& notice : presenter::turnNotices(turns)) notices.push_back(shown(notice));
    return notices;
}

Notice fireNotice(const FireReport& report, const Settings& settings, ShutdownCalls calls) {
    return shown(presenter::fireNotice(report, settings, calls));
}

}  // namespace quorbel
