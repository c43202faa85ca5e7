// Writes the program's icon for the desktop package:
//   quorbel_render_icon DIRECTORY SIZE...
// gives DIRECTORY/<SIZE>x<SIZE>/apps/quorbel.png for each size, the picture
// the program draws for that size. A size the program draws no picture for
// is refused rather than scaled: a scaled picture is blurred.

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "ui/pictures.h"

namespace {

std::optional<int> sizeFromText(const QString& text) {
    bool valid = false;
    const int size = text.toInt(&valid);
    if (!valid || size <= 0) return std::nullopt;
    return size;
}

QString writeIcon(const QIcon& icon, const QString& directory, int size) {
    const QSize wanted(size, size);
    if (!icon.availableSizes().contains(wanted)) return QStringLiteral("the program draws no %1x%1 icon").arg(size);
    const QImage image = icon.pixmap(wanted).toImage();
    if (image.size() != wanted) return QStringLiteral("the %1x%1 icon came out at another size").arg(size);
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(directory).arg(size);
    if (!QDir().mkpath(folder)) return QStringLiteral("cannot create \"%1\"").arg(folder);
    const QString file = folder + QStringLiteral("/quorbel.png");
    if (!image.save(file, "PNG")) return QStringLiteral("cannot write \"%1\"").arg(file);
    return {};
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments().mid(1);
    if (arguments.size() < 2) {
        std::fputs("Usage: quorbel_render_icon DIRECTORY SIZE...\n", stderr);
        return 2;
    }
    const QIcon icon = quorbel::pictures::programIcon();
    for (const QString& sizeText : arguments.mid(1)) {
        const std::optional<int> size = sizeFromText(sizeText);
        const QString error = size ? writeIcon(icon, arguments.first(), *size)
                                   : QStringLiteral("\"%1\" is no size in pixels").arg(sizeText);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "quorbel_render_icon: %s\n", qPrintable(error));
            return 1;
        }
    }
    return 0;
}
