#pragma once

#include <QString>
#include <QTranslator>

namespace quorbel {

// Qt's own texts (the standard buttons 确定, 是 and 否, the file dialog) in
// the interface's language. The interface is Simplified Chinese whatever
// the system's locale, so Qt's texts follow it, not the locale.
class QtTranslations {
public:
    // Installs Qt's Simplified Chinese translation from `directory` (Qt's
    // own translations folder by default) into the running application;
    // false, with nothing installed, when it is not there (on Debian it
    // comes with qt6-translations-l10n), and Qt then speaks English.
    bool install(const QString& directory = defaultDirectory());
    static QString defaultDirectory();

private:
    QTranslator translator_;
};

}  // namespace quorbel
