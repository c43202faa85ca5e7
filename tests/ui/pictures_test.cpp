/*
 * Checks the drawn pictures by sampling a few pixels against rough colour ranges, and checks
 * sizes, transparency, and that icon files made from the drawings read back in Qt. It also
 * compares the Windows program's stored icon files with freshly drawn ones, picture by picture,
 * allowing a shade difference of up to two per channel. hasHue, iconImages and pictureDifference
 * are the helpers these tests share.
 */
#include "ui/pictures.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"
#include "tests/ui/support/qt_application.h"
#include "ui/windows_pictures.h"

namespace quorbel {
namespace {

namespace pictures = quorbel::pictures;

enum class Hue { Red, Green, Blue, Yellow, Grey, Amber };

// Loose channel ranges rather than exact colours, so antialiasing inside a region does not fail a
// test. Grey needs the three channels within 12 of each other and a middle brightness.
bool hasHue(QColor colour, Hue hue) {
    const int r = colour.red(), g = colour.green(), b = colour.blue();
    switch (hue) {
        case Hue::Red: return r > 150 && g < 100 && b < 100;
        case Hue::Green: return g > 120 && r < 100 && b < 120;
        case Hue::Blue: return b > 150 && r < 100;
        case Hue::Yellow: return r > 200 && g > 170 && b < 100;
        case Hue::Grey: return std::abs(r - g) < 12 && std::abs(g - b) < 12 && r > 60 && r < 220;
        case Hue::Amber: return r > 200 && g > 120 && g < 210 && b < 90;
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

using PicturesTest = testing::QtTest;

TEST_F(PicturesTest, ToolbarHasAnIconForEveryButtonButTheSeparator) {
    // Runs one past each end, so out-of-range positions are checked to give a null icon.
    for (int position = -1; position <= 7; ++position) {
        const QIcon icon = pictures::toolbarIcon(position);
        // Positions 0 to 6 are buttons, except 3, which is the separator.
        const bool isButton = position >= 0 && position <= 6 && position != 3;
        ASSERT_EQ(icon.isNull(), !isButton) << position;
        if (!isButton) continue;
        const QImage image = icon.pixmap(32, 32).toImage();
        EXPECT_EQ(image.size(), QSize(32, 32)) << position;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "corners stay transparent, position " << position;
    }
    // The three discs are blue with a white sign in the middle.
    for (const int position : {1, 5, 6}) {
        const QImage image = pictures::toolbarIcon(position).pixmap(32, 32).toImage();
        // (5,16) lies on the disc, left of the sign at the centre (16,16).
        EXPECT_TRUE(hasHue(image.pixelColor(5, 16), Hue::Blue)) << position;
        EXPECT_EQ(image.pixelColor(16, 16), QColor(Qt::white)) << position;
    }
}

TEST_F(PicturesTest, StatePicturesAreGreenGreyAndAmber) {
    const Hue hues[] = {Hue::Green, Hue::Grey, Hue::Amber};
    // The index into hues matches the state number: 0 green, 1 grey, 2 amber.
    for (int state = 0; state < 3; ++state) {
        const QImage image = pictures::statePicture(state).toImage();
        ASSERT_EQ(image.size(), QSize(12, 12)) << state;
        EXPECT_TRUE(hasHue(image.pixelColor(6, 8), hues[state])) << state;
    }
    // States outside 0 to 2 give a null pixmap.
    EXPECT_TRUE(pictures::statePicture(-1).isNull());
    EXPECT_TRUE(pictures::statePicture(3).isNull());
}

TEST_F(PicturesTest, ProgramPictureIsAQuarteredShieldWithAGreyRim) {
    const QImage image = pictures::programPicture().toImage();
    ASSERT_EQ(image.size(), QSize(48, 48));
    // One sample per quarter: upper left red, upper right green, lower left blue, lower right
    // yellow. (2,20) lies on the rim and (1,46) outside the shield.
    EXPECT_TRUE(hasHue(image.pixelColor(14, 14), Hue::Red));
    EXPECT_TRUE(hasHue(image.pixelColor(34, 14), Hue::Green));
    EXPECT_TRUE(hasHue(image.pixelColor(14, 30), Hue::Blue));
    EXPECT_TRUE(hasHue(image.pixelColor(34, 30), Hue::Yellow));
    EXPECT_TRUE(hasHue(image.pixelColor(2, 20), Hue::Grey));
    EXPECT_EQ(image.pixelColor(1, 46).alpha(), 0);

    EXPECT_FALSE(pictures::trayIcon().pixmap(24, 24).isNull());
    // The tray icon has only a 24x24 size; the program icon has at least 16x16 and 48x48.
    EXPECT_EQ(pictures::trayIcon().availableSizes(), QList<QSize>{QSize(24, 24)});
    EXPECT_TRUE(pictures::programIcon().availableSizes().contains(QSize(48, 48)));
    EXPECT_TRUE(pictures::programIcon().availableSizes().contains(QSize(16, 16)));
}

TEST_F(PicturesTest, EachTrayStateHasItsOwnBadge) {
    struct Case {
        pictures::TrayState state;
        std::optional<Hue> badge;  // none: the plain shield
    };
    const Case cases[] = {
        {pictures::TrayState::AllAnswering, std::nullopt},
        {pictures::TrayState::SomeMissing, Hue::Amber},
        {pictures::TrayState::NotProbing, Hue::Grey},
        {pictures::TrayState::ShutdownUnderway, Hue::Red},
    };
    // The plain tray icon is the reference, and AllAnswering must match it pixel for pixel.
    const QImage plain = pictures::trayIcon().pixmap(24, 24).toImage();
    for (const Case& item : cases) {
        const QIcon icon = pictures::trayIcon(item.state);
        ASSERT_EQ(icon.availableSizes(), QList<QSize>{QSize(24, 24)}) << static_cast<int>(item.state);
        const QImage image = icon.pixmap(24, 24).toImage();
        EXPECT_EQ(image.pixelColor(0, 23).alpha(), 0) << static_cast<int>(item.state);
        if (!item.badge) {
            EXPECT_EQ(image, plain);
            continue;
        }
        // The badge, clear of its sign.
        EXPECT_TRUE(hasHue(image.pixelColor(14, 16), *item.badge))
            << static_cast<int>(item.state) << " " << image.pixelColor(14, 16).name().toStdString();
    }
    // Faded while nothing is probed: the shield's red quarter is pale.
    const QImage faded = pictures::trayIcon(pictures::TrayState::NotProbing).pixmap(24, 24).toImage();
    // The NotProbing icon must be less opaque at (7,7) than the plain one.
    EXPECT_LT(faded.pixelColor(7, 7).alpha(), plain.pixelColor(7, 7).alpha());
}

// An icon file reads back as the drawing it was made of, alpha included.
TEST_F(PicturesTest, AnIconFileHoldsTheDrawingAsItIs) {
    const QImage drawn = pictures::trayIcon(pictures::TrayState::SomeMissing).pixmap(24, 24).toImage();
    const QImage read = QImage::fromData(pictures::iconFileOf({drawn}), "ICO");
    ASSERT_FALSE(read.isNull()) << "not an icon file Qt can read";
    // Both sides are converted to ARGB32, so a difference in pixel format alone does not fail the
    // comparison.
    EXPECT_EQ(read.convertToFormat(QImage::Format_ARGB32), drawn.convertToFormat(QImage::Format_ARGB32));
}

// Every picture an icon file holds, as 32-bit colour with alpha.
std::vector<QImage> iconImages(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "ICO");
    std::vector<QImage> images;
    for (int index = 0; index < reader.imageCount(); ++index) {
        // Stops at the first picture the reader cannot reach, so a damaged file yields fewer
        // images and fails the count check.
        if (!reader.jumpToImage(index)) break;
        images.push_back(reader.read().convertToFormat(QImage::Format_ARGB32));
    }
    return images;
}

// What differs between two icon files' pictures beyond a step or two of a
// colour channel: Qt's antialiasing rounds a shade one way or the other
// with the processor's vector unit, which nobody sees. Empty when alike.
std::string pictureDifference(const QByteArray& stored, const QByteArray& drawn) {
    const std::vector<QImage> storedImages = iconImages(stored), drawnImages = iconImages(drawn);
    // A stored file that reads as nothing is reported even when the drawn one is also empty.
    if (storedImages.empty()) return "not an icon file Qt can read";
    if (storedImages.size() != drawnImages.size())
        return std::to_string(storedImages.size()) + " pictures, the drawing has " + std::to_string(drawnImages.size());
    // Applied to each channel, alpha included: a difference of 2 passes and 3 fails.
    constexpr int kShadeTolerance = 2;
    for (std::size_t index = 0; index < storedImages.size(); ++index) {
        const QImage& a = storedImages[index];
        const QImage& b = drawnImages[index];
        if (a.size() != b.size()) return "picture " + std::to_string(index) + " has another size";
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                           std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
                // Only the first differing pixel is reported, scanning row by row.
                if (most > kShadeTolerance)
                    return "picture " + std::to_string(index) + " differs at " + std::to_string(x) + "," +
                           std::to_string(y);
            }
    }
    return {};
}

// The Windows program shows its pictures from its resources: they must be
// these drawings, or the two programs look different.
TEST_F(PicturesTest, TheWindowsProgramsPicturesAreTheseDrawings) {
    // The directory is given by the QUORBEL_WINDOWS_RESOURCES macro.
    const std::filesystem::path resources = QUORBEL_WINDOWS_RESOURCES;
    const std::vector<pictures::IconFile> files = pictures::windowsIconFiles();
    // EXPECT rather than ASSERT, so each file is still compared when the count is off.
    EXPECT_EQ(files.size(), 14u);
    for (const pictures::IconFile& file : files) {
        const std::filesystem::path path = resources / file.name.toStdString();
        // A missing file reads as empty bytes, which pictureDifference reports as not readable.
        const std::string stored = testing::readFileBytes(path);
        EXPECT_EQ(pictureDifference(QByteArray(stored.data(), static_cast<qsizetype>(stored.size())), file.bytes), "")
            << path.string() << " differs from the drawing; write them anew with "
            << "ui/write_windows_pictures " << resources.string();
    }
}

// A step or two of a shade is no difference; a picture drawn otherwise is.
TEST_F(PicturesTest, AnIconOfAnotherDrawingIsADifference) {
    const QImage plain = pictures::trayIcon(pictures::TrayState::AllAnswering).pixmap(24, 24).toImage();
    QImage shaded = plain.convertToFormat(QImage::Format_ARGB32);
    const QRgb corner = shaded.pixel(12, 12);
    // Red is lowered by 1, and held at 0 when it is already 0, so the change stays within the
    // tolerance of 2.
    shaded.setPixel(12, 12, qRgba(std::max(qRed(corner) - 1, 0), qGreen(corner), qBlue(corner), qAlpha(corner)));
    EXPECT_EQ(pictureDifference(pictures::iconFileOf({plain}), pictures::iconFileOf({shaded})), "");
    const QImage other = pictures::trayIcon(pictures::TrayState::SomeMissing).pixmap(24, 24).toImage();
    // Another tray state changes far more than a shade, so a difference must be reported.
    EXPECT_NE(pictureDifference(pictures::iconFileOf({plain}), pictures::iconFileOf({other})), "");
}

}  // namespace
}  // namespace quorbel
