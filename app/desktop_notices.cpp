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

}  // namespace

void TrayNotices::show(const Notice& notice) {
    icon_.showMessage(texts::utf8(notice.title), texts::utf8(notice.text), messageIcon(notice.kind),
                      kNoticeMilliseconds);
}

}  // namespace quorbel
