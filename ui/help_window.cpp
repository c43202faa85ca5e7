/*
 * Builds the fixed-size help dialog from absolutely placed widgets: the program picture at the top
 * left, a bold blue "about" text beside it and smaller black usage text below. Only the usage
 * label is sized from its content; every other widget keeps the pixel rectangle it is given.
 */
#include "ui/help_window.h"

#include <QLabel>

#include <algorithm>

#include "presenter/texts.h"
#include "ui/controls.h"
#include "ui/embossed_label.h"
#include "ui/pictures.h"
#include "ui/qt_text.h"
#include "ui/window_geometry.h"

namespace quorbel {

namespace texts = presenter::texts;
namespace {

constexpr QSize kOuterSize{486, 213};
constexpr int kAboutFontPixels = 16;
constexpr int kUsageFontPixels = 12;
const QColor kAboutColour(0, 136, 255);

// Changes a copy of the label's own palette, so only that label's text colour changes and its
// parent's palette stays as it was.
void setTextColour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

}  // namespace

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(qtText(texts::helpTitle()));
    setFont(controls::pixelFont(font(), kUsageFontPixels));
    makeFixedCentredWindow(*this, kOuterSize);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("helpPicture"));
    picture->setGeometry(16, 24, 48, 48);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture->setPixmap(pictures::programPicture());

    auto* about = new EmbossedLabel(qtText(texts::aboutText()), this);
    about->setObjectName(QStringLiteral("aboutLabel"));
    about->setGeometry(81, 25, 272, 64);
    about->setFont(controls::pixelFont(font(), kAboutFontPixels, QFont::Bold));
    about->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    about->setWordWrap(true);
    setTextColour(*about, kAboutColour);

    auto* usage = new QLabel(qtText(texts::usageText()), this);
    usage->setObjectName(QStringLiteral("usageLabel"));
    usage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    usage->setWordWrap(true);
    setTextColour(*usage, Qt::black);
    // Five lines need more than the 64 pixels the layout gives once the
    // font's line spacing exceeds 12 pixels: let the label use the room
    // down to the window's bottom edge.
    const QRect usageArea(80, 112, 392, 64);
    // The height is clamped between the laid-out 64 pixels and the room down to the bottom edge.
    // If the text needs 80 and 90 are free, the rectangle grows by 16 to 80; a need of 50 still
    // gives 64; a need of 120 gives the 90 available. std::clamp needs available to be at least
    // 64, so the window must be at least 176 pixels high.
    const int needed = usage->heightForWidth(usageArea.width());
    const int available = height() - usageArea.top();
    usage->setGeometry(
        usageArea.adjusted(0, 0, 0, std::clamp(needed, usageArea.height(), available) - usageArea.height()));
}

}  // namespace quorbel
