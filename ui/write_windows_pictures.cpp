// Writes the Windows program's pictures, drawn as the Qt program draws them,
// into the directory given (win32/resources).
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

#include "ui/windows_pictures.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    // Nothing is shown: the pictures are drawn into images.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QGuiApplication application(argc, argv);
    const QString directory = QString::fromLocal8Bit(argv[1]);
    for (const quorbel::pictures::IconFile& file : quorbel::pictures::windowsIconFiles()) {
        QFile out(directory + '/' + file.name);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file.bytes) != file.bytes.size()) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(out.fileName()), qPrintable(out.errorString()));
            return 1;
        }
        std::printf("%s\n", qPrintable(out.fileName()));
    }
    return 0;
}
