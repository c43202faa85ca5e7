/*
 * Builds Windows .ico files in memory from pictures drawn by Qt. iconImage encodes one image as a
 * 40-byte bitmap header, colour rows of 32 bits each from the bottom up, then a 1-bit mask.
 * iconFileOf writes the 6-byte file header, then one 16-byte directory entry for each image
 * holding its body's size and offset, then the bodies in the same order. windowsIconFiles draws
 * each picture at a fixed size and pairs it with its file name.
 */
#include "ui/windows_pictures.h"

#include <QtEndian>

#include <array>
#include <cstdint>

#include "ui/pictures.h"

namespace quorbel::pictures {
namespace {

// Every field of the format is little-endian, so the value is converted before its bytes are
// appended, whatever the byte order of the host.
template <typename Number>
void append(QByteArray& bytes, Number value) {
    const auto little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char*>(&little), sizeof(little));
}

// One image as the icon format keeps it: a bitmap header with twice the
// height, the colour rows bottom up, then the transparency mask.
QByteArray iconImage(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();
    // Each mask row is padded to a whole number of 32-bit words: a width of 24 gives 4 bytes, and
    // a width of 33 gives 8.
    const int maskRowBytes = ((width + 31) / 32) * 4;
    QByteArray bytes;
    append<std::uint32_t>(bytes, 40);
    append<std::int32_t>(bytes, width);
    // The height counts the colour rows and the mask rows together, hence twice the picture's
    // height.
    append<std::int32_t>(bytes, height * 2);
    append<std::uint16_t>(bytes, 1);
    append<std::uint16_t>(bytes, 32);
    append<std::uint32_t>(bytes, 0);
    // The size of the image data: a 32×32 picture gives 32 × (128 + 4) = 4224 bytes.
    append<std::uint32_t>(bytes, static_cast<std::uint32_t>(height * (width * 4 + maskRowBytes)));
    for (int field = 0; field < 4; ++field) append<std::uint32_t>(bytes, 0);
    // A QRgb value is 0xAARRGGBB, so writing it little-endian gives the bytes in blue, green, red,
    // alpha order.
    for (int row = height - 1; row >= 0; --row)
        for (int column = 0; column < width; ++column) append<std::uint32_t>(bytes, image.pixel(column, row));
    for (int row = height - 1; row >= 0; --row) {
        QByteArray mask(maskRowBytes, '\0');
        for (int column = 0; column < width; ++column)
            if (qAlpha(image.pixel(column, row)) == 0)
                mask[column / 8] = static_cast<char>(mask[column / 8] | (0x80 >> (column % 8)));
        bytes.append(mask);
    }
    return bytes;
}

QImage iconImageAt(const QIcon& icon, int size) { return icon.pixmap(size, size).toImage(); }

}  // namespace

QByteArray iconFileOf(const QList<QImage>& images) {
    QByteArray file;
    append<std::uint16_t>(file, 0);
    append<std::uint16_t>(file, 1);
    append<std::uint16_t>(file, static_cast<std::uint16_t>(images.size()));
    QList<QByteArray> bodies;
    for (const QImage& image : images) bodies.append(iconImage(image));
    // The first body starts after the 6-byte header and all directory entries; with two images
    // that is 6 + 32 = 38.
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (qsizetype index = 0; index < images.size(); ++index) {
        // 0 stands for 256.
        file.append(static_cast<char>(images[index].width() % 256));
        file.append(static_cast<char>(images[index].height() % 256));
        file.append('\0');  // no palette
        file.append('\0');
        append<std::uint16_t>(file, 1);
        append<std::uint16_t>(file, 32);
        append<std::uint32_t>(file, static_cast<std::uint32_t>(bodies[index].size()));
        append<std::uint32_t>(file, offset);
        offset += static_cast<std::uint32_t>(bodies[index].size());
    }
    for (const QByteArray& body : bodies) file.append(body);
    return file;
}

std::vector<IconFile> windowsIconFiles() {
    std::vector<IconFile> files;
    // The nullptr at index 3 stands for the separator and is skipped, so the remaining names keep
    // their toolbar positions.
    const std::array<const char*, 7> toolbar{"toolbar_refresh.ico",  "toolbar_add.ico",  "toolbar_delete.ico", nullptr,
                                             "toolbar_settings.ico", "toolbar_help.ico", "toolbar_hide.ico"};
    for (int position = 0; position < static_cast<int>(toolbar.size()); ++position)
        if (toolbar[position])
            files.push_back({toolbar[position], iconFileOf({iconImageAt(toolbarIcon(position), 32)})});
    const std::array<const char*, 3> states{"state_answered.ico", "state_missed.ico", "state_not_probed.ico"};
    for (int state = 0; state < static_cast<int>(states.size()); ++state)
        files.push_back({states[state], iconFileOf({statePicture(state).toImage()})});
    const std::array<std::pair<TrayState, const char*>, 4> trays{{
        {TrayState::AllAnswering, "tray_all_answering.ico"},
        {TrayState::SomeMissing, "tray_some_missing.ico"},
        {TrayState::NotProbing, "tray_not_probing.ico"},
        {TrayState::ShutdownUnderway, "tray_shutdown_underway.ico"},
    }};
    for (const auto& [state, name] : trays) files.push_back({name, iconFileOf({iconImageAt(trayIcon(state), 24)})});
    QList<QImage> shields;
    // One image for each size the program icon has, all stored in a single file.
    for (const QSize& size : programIcon().availableSizes()) shields.append(iconImageAt(programIcon(), size.width()));
    files.push_back({"quorbel.ico", iconFileOf(shields)});
    return files;
}

}  // namespace quorbel::pictures
