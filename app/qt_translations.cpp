/*
 * Loads Qt's own qtbase translation for Simplified Chinese, chosen regardless of the system
 * locale, and installs it into the running application.
 */
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace quorbel {

QString QtTranslations::defaultDirectory() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool QtTranslations::install(const QString& directory) {
    if (!translator_.load(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China), "qtbase", "_",
                          directory))
        return false;
    return QCoreApplication::installTranslator(&translator_);
}

}  // namespace quorbel
