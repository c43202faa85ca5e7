/*
 * Draws every picture the windows use straight into QImages: the toolbar icons, the small state
 * squares of the host rows, the tray shield with its badges and the program shield at several
 * sizes. Each group of images is drawn once into a function-local static on its first request; the
 * public functions turn the stored image into a QPixmap or QIcon on every call. The drawing
 * helpers work in each image's own pixel coordinates, with antialiasing turned on by prepare.
 * toolbarIcon and statePicture return a null picture for a position outside their table.
 */
#include "ui/pictures.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace quorbel::pictures {
namespace {

constexpr int kToolbarSize = 32;
constexpr int kStateSize = 12;
constexpr int kTraySize = 24;
constexpr int kProgramSize = 48;
// shieldImage finds a size here only by exact match, so kProgramSize must be in this list or
// programPicture gives a null pixmap.
constexpr std::array kProgramIconSizes{16, 24, 32, 48};

QImage blankImage(int size) {
    // Premultiplied ARGB cleared to transparent, so antialiased edges blend onto whatever
    // background the picture is shown on.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void prepare(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

// Fills a shape with a top-to-bottom gradient and outlines it one pixel wide.
void fillOutlined(QPainter& painter, const QPainterPath& shape, QColor top, QColor bottom, QColor outline) {
    // The gradient spans the shape's own bounding box, so the top colour lands on the shape's
    // highest point wherever it sits in the icon.
    const QRectF bounds = shape.boundingRect();
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setColorAt(0.0, top);
    gradient.setColorAt(1.0, bottom);
    painter.setPen(QPen(outline, 1.0));
    painter.setBrush(gradient);
    painter.drawPath(shape);
}

// A glossy blue disc filling the 32x32 icon, the base of three toolbar icons.
void drawBlueDisc(QPainter& painter) {
    // The 29-pixel disc starts 1.5 in, so its 1-pixel outline reaches from 1.0 to 31.0 and stays
    // inside the 32x32 image; the gradient's light centre lies up and left of the middle.
    const QRectF disc(1.5, 1.5, 29.0, 29.0);
    QRadialGradient gradient(QPointF(12.0, 9.0), 22.0);
    gradient.setColorAt(0.0, QColor(120, 190, 255));
    gradient.setColorAt(0.6, QColor(30, 120, 220));
    gradient.setColorAt(1.0, QColor(10, 70, 160));
    painter.setPen(QPen(QColor(8, 50, 120), 1.0));
    painter.setBrush(gradient);
    painter.drawEllipse(disc);
}

void drawWhiteShape(QPainter& painter, const QPainterPath& shape) {
    painter.setPen(QPen(QColor(0, 40, 100, 90), 1.0));
    painter.setBrush(Qt::white);
    // Simplifying merges the shape's subpaths into one outline before it is filled and stroked.
    painter.drawPath(shape.simplified());
}

// Screen y grows downward, so the sine is negated: with centre (16,16), radius 10 and 90 degrees
// the point is (16,6), straight above.
QPointF pointOnCircle(QPointF centre, double radius, double degrees) {
    const double radians = degrees * std::numbers::pi / 180.0;
    return centre + QPointF(radius * std::cos(radians), -radius * std::sin(radians));
}

// One arc running clockwise from `startDegrees`, ending in an arrowhead.
QPainterPath circlingArrow(QPointF centre, double radius, double startDegrees, double sweepDegrees) {
    // The arc is stroked into a 4.5-wide band, then an arrowhead is added at its end: a triangle
    // 11 across the band and reaching 6 past the end along the clockwise tangent. The head points
    // the way of travel only for a negative sweep, as both callers pass.
    const double width = 4.5;
    const double endDegrees = startDegrees + sweepDegrees;

    QPainterPath arc;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    arc.arcMoveTo(circle, startDegrees);
    arc.arcTo(circle, startDegrees, sweepDegrees);
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::FlatCap);
    QPainterPath shape = stroker.createStroke(arc);

    const double radians = endDegrees * std::numbers::pi / 180.0;
    const QPointF end = pointOnCircle(centre, radius, endDegrees);
    const QPointF forward(std::sin(radians), std::cos(radians));   // clockwise tangent
    const QPointF outward(std::cos(radians), -std::sin(radians));  // away from the centre
    QPolygonF head;
    head << end + outward * 5.5 << end + forward * 6.0 << end - outward * 5.5;
    QPainterPath headPath;
    headPath.addPolygon(head);
    headPath.closeSubpath();
    return shape.united(headPath);
}

void drawRefresh(QPainter& painter) {
    const QPointF centre(16.0, 16.0);
    const QColor top(120, 220, 100), bottom(30, 140, 40), outline(15, 85, 20);
    // Two 115-degree arrows start 180 degrees apart, so they chase each other round the centre
    // with 65-degree gaps between them.
    fillOutlined(painter, circlingArrow(centre, 10.0, 165.0, -115.0), top, bottom, outline);
    fillOutlined(painter, circlingArrow(centre, 10.0, 345.0, -115.0), top, bottom, outline);
}

void drawAdd(QPainter& painter) {
    drawBlueDisc(painter);
    QPainterPath across;
    // Two 16 by 4.5 bars crossing at (16,16) form the plus; uniting them outlines only the outer
    // edge of the cross.
    across.addRoundedRect(QRectF(8.0, 13.75, 16.0, 4.5), 1.0, 1.0);
    QPainterPath down;
    down.addRoundedRect(QRectF(13.75, 8.0, 4.5, 16.0), 1.0, 1.0);
    drawWhiteShape(painter, across.united(down));
}

void drawDelete(QPainter& painter) {
    const QPointF centre(16.0, 16.0);
    const double radius = 12.0;
    // A white disc is painted first so the inside of the red sign is white, not transparent.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, radius, radius);

    QPainterPath sign;
    // The ring runs from radius 10 out to 14.5; the diagonal bar is cut to the radius-12 disc so
    // its ends sink into the ring.
    sign.addEllipse(centre, radius + 2.5, radius + 2.5);
    QPainterPath inner;
    inner.addEllipse(centre, radius - 2.0, radius - 2.0);
    sign = sign.subtracted(inner);
    QPainterPath bar;
    bar.addRect(QRectF(-radius, -2.25, 2 * radius, 4.5));
    // The bar is built around the origin, so this turns it 45 degrees about its own middle and
    // then moves it to the icon's centre.
    bar = QTransform().translate(centre.x(), centre.y()).rotate(45.0).map(bar);
    QPainterPath disc;
    disc.addEllipse(centre, radius, radius);
    sign = sign.united(bar.intersected(disc));
    fillOutlined(painter, sign, QColor(240, 70, 60), QColor(180, 20, 20), QColor(120, 10, 10));
}

// The spanner along the x axis, centred on the origin: a closed ring at the
// left end and an open jaw at the right.
QPainterPath spanner() {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(-10.0, -2.0, 20.0, 4.0), 1.5, 1.5);
    QPainterPath ring;
    ring.addEllipse(QPointF(-11.0, 0.0), 4.5, 4.5);
    QPainterPath ringHole;
    ringHole.addEllipse(QPointF(-11.0, 0.0), 2.0, 2.0);
    QPainterPath jaw;
    jaw.addEllipse(QPointF(11.0, 0.0), 5.0, 5.0);
    QPainterPath jawSlot;
    jawSlot.addRect(QRectF(10.0, -2.0, 8.0, 4.0));
    // The pieces are joined before the holes are cut, so the ring hole and the jaw slot go through
    // every piece; the slot runs from x 10 to 18, past the jaw's outer edge at 16, which opens the
    // jaw.
    shape = shape.united(ring).united(jaw);
    return shape.subtracted(ringHole).subtracted(jawSlot);
}

void drawSettings(QPainter& painter) {
    // The outer save moves the origin to the icon's centre and enlarges by 5 percent; the inner
    // save limits the 45-degree turn to the spanner, so the screwdriver, turned -45 degrees,
    // crosses it. The last restore hands the painter back as it came.
    painter.save();
    painter.translate(16.0, 16.0);
    painter.scale(1.05, 1.05);

    painter.save();
    painter.rotate(45.0);
    fillOutlined(painter, spanner(), QColor(235, 235, 240), QColor(130, 135, 145), QColor(70, 72, 80));
    painter.restore();

    painter.rotate(-45.0);
    QPainterPath shaft;
    // The shaft and the tapered blade become one outline; the handle is drawn afterwards and
    // covers the shaft's inner end.
    shaft.addRect(QRectF(-2.0, -1.3, 13.0, 2.6));
    QPolygonF blade;
    blade << QPointF(11.0, -1.3) << QPointF(14.5, -0.6) << QPointF(14.5, 0.6) << QPointF(11.0, 1.3);
    shaft.addPolygon(blade);
    fillOutlined(painter, shaft.simplified(), QColor(240, 240, 245), QColor(140, 145, 155), QColor(70, 72, 80));
    QPainterPath handle;
    handle.addRoundedRect(QRectF(-15.0, -3.6, 13.0, 7.2), 2.5, 2.5);
    fillOutlined(painter, handle, QColor(255, 140, 60), QColor(200, 50, 20), QColor(110, 30, 10));
    painter.restore();
}

void drawHelp(QPainter& painter) {
    drawBlueDisc(painter);
    QPainterPath letter;
    letter.setFillRule(Qt::WindingFill);
    // The "i": a dot centred 9.5 down and a stem from 13.5 to 24.5, both white on the blue disc.
    letter.addEllipse(QPointF(16.0, 9.5), 2.4, 2.4);
    letter.addRoundedRect(QRectF(13.9, 13.5, 4.2, 11.0), 1.0, 1.0);
    drawWhiteShape(painter, letter);
}

void drawMinimise(QPainter& painter) {
    drawBlueDisc(painter);
    QPolygonF arrow;
    // A downward arrow: a shaft from 13.5 to 18.5 wide, widening at y 15 into a head whose point
    // is at (16, 24.5).
    arrow << QPointF(13.5, 7.0) << QPointF(18.5, 7.0) << QPointF(18.5, 15.0) << QPointF(23.5, 15.0)
          << QPointF(16.0, 24.5) << QPointF(8.5, 15.0) << QPointF(13.5, 15.0);
    QPainterPath shape;
    shape.addPolygon(arrow);
    shape.closeSubpath();
    drawWhiteShape(painter, shape);
}

QImage drawToolbarIcon(void (*draw)(QPainter&)) {
    QImage image = blankImage(kToolbarSize);
    QPainter painter(&image);
    prepare(painter);
    draw(painter);
    return image;
}

QImage drawStatePicture(QColor colour) {
    QImage image = blankImage(kStateSize);
    QPainter painter(&image);
    prepare(painter);
    // The fill runs from the colour lightened by 40 percent at the top down to the colour itself;
    // the outline is the colour darkened, and the half-pixel inset keeps the 1-pixel outline
    // inside the 12x12 image.
    QLinearGradient gradient(0.0, 0.0, 0.0, kStateSize);
    gradient.setColorAt(0.0, colour.lighter(140));
    gradient.setColorAt(1.0, colour);
    painter.setPen(QPen(colour.darker(160), 1.0));
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0.5, 0.5, kStateSize - 1.0, kStateSize - 1.0), 2.0, 2.0);
    return image;
}

// A heater shield filling a square of `size` pixels, inset by `inset`.
QPainterPath shieldOutline(double size, double inset) {
    // The top edge sits 4 percent of the size below the inset and sags 7 percent in the middle;
    // the sides run straight to the shoulder at 45 percent of the height, then two curves meet at
    // the bottom middle. For size 24 and inset 1: top 1.96, bottom 23, shoulder about 11.43.
    const double left = inset, right = size - inset;
    const double top = inset + size * 0.04, bottom = size - inset;
    const double middle = size / 2.0;
    const double shoulder = top + (bottom - top) * 0.45;
    QPainterPath path;
    path.moveTo(left, top);
    path.quadTo(middle, top + size * 0.07, right, top);
    path.lineTo(right, shoulder);
    path.cubicTo(right, bottom - size * 0.18, middle + size * 0.2, bottom - size * 0.06, middle, bottom);
    path.cubicTo(middle - size * 0.2, bottom - size * 0.06, left, bottom - size * 0.18, left, shoulder);
    path.closeSubpath();
    return path;
}

QImage drawShield(int size) {
    QImage image = blankImage(size);
    QPainter painter(&image);
    prepare(painter);

    // The rim is a sixteenth of the size but never under 1: 16 gives 1, 24 gives 1.5, 48 gives 3.
    // Insetting the outline by half the rim plus half a pixel keeps the stroked rim inside the
    // image.
    const double rimWidth = std::max(1.0, size / 16.0);
    const QPainterPath outline = shieldOutline(size, rimWidth / 2.0 + 0.5);
    const double middleX = size / 2.0;
    const double middleY = size * 0.47;

    painter.save();
    // The clip keeps the four quarters and the gloss inside the shield; the quarters meet at the
    // middle across and at 47 percent down.
    painter.setClipPath(outline);
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRectF(0, 0, middleX, middleY), QColor(225, 40, 40));
    painter.fillRect(QRectF(middleX, 0, size - middleX, middleY), QColor(40, 170, 60));
    painter.fillRect(QRectF(0, middleY, middleX, size - middleY), QColor(40, 90, 215));
    painter.fillRect(QRectF(middleX, middleY, size - middleX, size - middleY), QColor(250, 205, 30));
    QLinearGradient gloss(0.0, 0.0, size * 0.6, size * 0.8);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 110));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.fillRect(QRectF(0, 0, size, size), gloss);
    painter.restore();

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(140, 140, 145), rimWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(outline);
    // Only shields of 24 pixels and more get the dark 1-pixel outer edge; the 16-pixel one has
    // just the grey rim.
    if (size >= kTraySize) {
        painter.setPen(QPen(QColor(80, 80, 85), 1.0));
        painter.drawPath(shieldOutline(size, 0.5));
    }
    return image;
}

// A disc in the tray icon's lower right corner, over the shield.
void drawBadge(QPainter& painter, QColor colour) {
    // Centred at (18,18) on the 24x24 tray image, with a white edge that sets the badge off from
    // the shield beneath.
    const QPointF centre(kTraySize - 6.0, kTraySize - 6.0);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(colour);
    painter.drawEllipse(centre, 5.5, 5.5);
}

void drawMissingBadge(QPainter& painter) {
    drawBadge(painter, QColor(240, 150, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The "!" is a 2-wide bar 5 tall with a short dot below it, both centred on x 18.
    painter.drawRect(QRectF(kTraySize - 7.0, kTraySize - 10.0, 2.0, 5.0));
    painter.drawRect(QRectF(kTraySize - 7.0, kTraySize - 4.0, 2.0, 1.6));
}

void drawNotProbingBadge(QPainter& painter) {
    drawBadge(painter, QColor(110, 110, 115));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(kTraySize - 9.5, kTraySize - 7.0, 7.0, 2.0));
}

void drawShutdownBadge(QPainter& painter) {
    drawBadge(painter, QColor(215, 30, 30));
    const QPointF centre(kTraySize - 6.0, kTraySize - 6.0);
    const QRectF ring(centre.x() - 3.0, centre.y() - 3.0, 6.0, 6.0);
    painter.setPen(QPen(Qt::white, 1.3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // The power sign: a ring open at the top, and a bar through the gap.
    painter.drawArc(ring, 120 * 16, 300 * 16);
    painter.drawLine(QPointF(centre.x(), centre.y() - 4.0), QPointF(centre.x(), centre.y() - 0.5));
}

QImage drawTrayImage(TrayState state) {
    QImage image = drawShield(kTraySize);
    // The plain shield needs no painter at all.
    if (state == TrayState::AllAnswering) return image;
    QPainter painter(&image);
    prepare(painter);
    switch (state) {
        case TrayState::SomeMissing: drawMissingBadge(painter); break;
        case TrayState::NotProbing:
            // Faded: nothing the shield stands for is being done.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.fillRect(image.rect(), QColor(0, 0, 0, 110));
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            drawNotProbingBadge(painter);
            break;
        case TrayState::ShutdownUnderway: drawShutdownBadge(painter); break;
        case TrayState::AllAnswering: break;
    }
    return image;
}

struct ToolbarImages {
    // Entry 3 stays a null image for the separator, and toolbarIcon gives a null icon for it.
    std::array<QImage, 7> byPosition;
};

const ToolbarImages& toolbarImages() {
    // A function-local static is drawn on its first call only, and C++ makes that first
    // initialisation happen once even with several threads.
    static const ToolbarImages images{{
        drawToolbarIcon(drawRefresh),
        drawToolbarIcon(drawAdd),
        drawToolbarIcon(drawDelete),
        QImage(),  // the separator
        drawToolbarIcon(drawSettings),
        drawToolbarIcon(drawHelp),
        drawToolbarIcon(drawMinimise),
    }};
    return images;
}

const std::array<QImage, 3>& stateImages() {
    // The order here is the numbering statePicture takes: 0 green, 1 grey, 2 amber.
    static const std::array<QImage, 3> images{
        drawStatePicture(QColor(40, 175, 60)),
        drawStatePicture(QColor(150, 150, 150)),
        drawStatePicture(QColor(240, 165, 20)),
    };
    return images;
}

const std::array<QImage, kProgramIconSizes.size()>& shieldImages() {
    // The lambda draws one shield per entry of kProgramIconSizes, in the same order, so an index
    // means the same size in both arrays.
    static const std::array<QImage, kProgramIconSizes.size()> images = [] {
        std::array<QImage, kProgramIconSizes.size()> drawn;
        for (std::size_t index = 0; index < kProgramIconSizes.size(); ++index) {
            drawn[index] = drawShield(kProgramIconSizes[index]);
        }
        return drawn;
    }();
    return images;
}

// Only an exact listed size finds an image; any other size gives a null image.
QImage shieldImage(int size) {
    for (std::size_t index = 0; index < kProgramIconSizes.size(); ++index) {
        if (kProgramIconSizes[index] == size) return shieldImages()[index];
    }
    return {};
}

}  // namespace

QIcon toolbarIcon(int position) {
    const auto& images = toolbarImages().byPosition;
    // Out-of-range positions and null entries such as the separator give a null icon.
    if (position < 0 || position >= static_cast<int>(images.size()) || images[position].isNull()) return {};
    return QIcon(QPixmap::fromImage(images[position]));
}

QPixmap statePicture(int state) {
    const auto& images = stateImages();
    if (state < 0 || state >= static_cast<int>(images.size())) return {};
    return QPixmap::fromImage(images[state]);
}

QIcon trayIcon(TrayState state) {
    static const std::array<QImage, 4> images{
        drawTrayImage(TrayState::AllAnswering),
        drawTrayImage(TrayState::SomeMissing),
        drawTrayImage(TrayState::NotProbing),
        drawTrayImage(TrayState::ShutdownUnderway),
    };
    // The image for a state is the one at its enumerator's numeric value, so the order of this
    // array must follow the enum's values.
    return QIcon(QPixmap::fromImage(images[static_cast<std::size_t>(state)]));
}

QPixmap programPicture() { return QPixmap::fromImage(shieldImage(kProgramSize)); }

QIcon programIcon() {
    QIcon icon;
    // One pixmap per listed size, so Qt can pick the closest one for each place the icon is shown.
    for (const QImage& image : shieldImages()) icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

}  // namespace quorbel::pictures
