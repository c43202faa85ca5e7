/*
 * Shows each presenter notice as a balloon from the tray icon. The notice's kind picks the icon,
 * its title and text become Qt strings, and the balloon stays up for the fixed time below.
 */
#include "app/desktop_notices.h"

#include <QSystemTrayIcon>

#include "presenter/texts.h"
#include "ui/qt_text.h"

namespace quorbel {

namespace texts = presenter::texts;
namespace {

// Long enough to be read by someone who glanced away.
constexpr int kNoticeMilliseconds = 15000;

// Information breaks out of the switch and shares the fallback return with any kind value that has
// no case here.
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
    icon_.showMessage(qtText(notice.title), qtText(notice.text), messageIcon(notice.kind), kNoticeMilliseconds);
}

}  // namespace quorbel
