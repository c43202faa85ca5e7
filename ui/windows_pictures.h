#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <vector>

// The pictures of the native Windows program are these drawings, kept as .ico
// files among its resources, so that both programs show the same ones.
namespace quorbel::pictures {

struct IconFile {
    QString name;  // the file's name in the Windows program's resources
    QByteArray bytes;
};

// A Windows icon file holding `images`, 32 bits a pixel with their alpha.
QByteArray iconFileOf(const QList<QImage>& images);

// Every picture of the Windows program, one file each: the toolbar's icons
// left to right, the three state pictures, the tray's icon for each tray
// state, and the program's shield at every size.
std::vector<IconFile> windowsIconFiles();

}  // namespace quorbel::pictures
