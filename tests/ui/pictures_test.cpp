#include "ui/pictures.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/temporary_directory.h"
#include "tests/ui/support/qt_application.h"
#include "ui/windows_pictures.h"

namespace quorbel {
namespace {

namespace pictures = quorbel::pictures;

enum class Hue { Red, Green, Blue, Yellow, Grey, Amber };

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
    return false;
}

using PicturesTest = testing::QtTest;

TEST_F(PicturesTest, ToolbarHasAnIconForEveryButtonButTheSeparator) {
    for (int position = -1; position <= 7; ++position) {
        const QIcon icon = pictures::toolbarIcon(position);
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
        EXPECT_TRUE(hasHue(image.pixelColor(5, 16), Hue::Blue)) << position;
        EXPECT_EQ(image.pixelColor(16, 16), QColor(Qt::white)) << position;
    }
}

TEST_F(PicturesTest, StatePicturesAreGreenGreyAndAmber) {
    const Hue hues[] = {Hue::Green, Hue::Grey, Hue::Amber};
    for (int state = 0; state < 3; ++state) {
        const QImage image = pictures::statePicture(state).toImage();
        ASSERT_EQ(image.size(), QSize(12, 12)) << state;
        EXPECT_TRUE(hasHue(image.pixelColor(6, 8), hues[state])) << state;
    }
    EXPECT_TRUE(pictures::statePicture(-1).isNull());
    EXPECT_TRUE(pictures::statePicture(3).isNull());
}

TEST_F(PicturesTest, ProgramPictureIsAQuarteredShieldWithAGreyRim) {
    const QImage image = pictures::programPicture().toImage();
    ASSERT_EQ(image.size(), QSize(48, 48));
    EXPECT_TRUE(hasHue(image.pixelColor(14, 14), Hue::Red));
    EXPECT_TRUE(hasHue(image.pixelColor(34, 14), Hue::Green));
    EXPECT_TRUE(hasHue(image.pixelColor(14, 30), Hue::Blue));
    EXPECT_TRUE(hasHue(image.pixelColor(34, 30), Hue::Yellow));
    EXPECT_TRUE(hasHue(image.pixelColor(2, 20), Hue::Grey));
    EXPECT_EQ(image.pixelColor(1, 46).alpha(), 0);

    EXPECT_FALSE(pictures::trayIcon().pixmap(24, 24).isNull());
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
    EXPECT_LT(faded.pixelColor(7, 7).alpha(), plain.pixelColor(7, 7).alpha());
}

// An icon file reads back as the drawing it was made of, alpha included.
TEST_F(PicturesTest, AnIconFileHoldsTheDrawingAsItIs) {
    const QImage drawn = pictures::trayIcon(pictures::TrayState::SomeMissing).pixmap(24, 24).toImage();
    const QImage read = QImage::fromData(pictures::iconFileOf({drawn}), "ICO");
    ASSERT_FALSE(read.isNull()) << "not an icon file Qt can read";
    EXPECT_EQ(read.convertToFormat(QImage::Format_ARGB32), drawn.convertToFormat(QImage::Format_ARGB32));
}

// The Windows program shows its pictures from its resources: they must be
// these drawings, or the two programs look different.
TEST_F(PicturesTest, TheWindowsProgramsPicturesAreTheseDrawings) {
    const std::filesystem::path resources = QUORBEL_WINDOWS_RESOURCES;
    const std::vector<pictures::IconFile> files = pictures::windowsIconFiles();
    EXPECT_EQ(files.size(), 14u);
    for (const pictures::IconFile& file : files) {
        const std::filesystem::path path = resources / file.name.toStdString();
        EXPECT_EQ(testing::readFileBytes(path), file.bytes.toStdString())
            << path.string() << " differs from the drawing; write them anew with "
            << "ui/write_windows_pictures " << resources.string();
    }
}

}  // namespace
}  // namespace quorbel
