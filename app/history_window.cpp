/*
 * Builds the per-host history dialog: a chart widget and two text lines, placed by the presenter's
 * fixed layout. The dialog reads its Source callback once at construction and then on every timer
 * tick. Each read sets the two labels from the answered shares and the span, then hands the
 * outcomes to the chart. The chart keeps only the outcomes. On every paint it asks
 * presenter::historyChart for a geometry at its current size and draws the grid, labels, miss
 * ticks, line runs and dots from that, so all layout arithmetic stays in the presenter.
 */
#include "app/history_window.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <optional>

#include "presenter/history_chart.h"
#include "presenter/texts.h"
#include "ui/controls.h"
#include "ui/qt_text.h"
#include "ui/window_geometry.h"

namespace quorbel {

namespace texts = presenter::texts;
namespace {

using namespace std::chrono_literals;

// A reference to the presenter's constant, so each window places its widgets by the same single
// layout.
constexpr const presenter::HistoryWindowLayout& kLayout = presenter::kHistoryWindowLayout;

QRect rectOf(presenter::PixelBox box) { return QRect(box.left, box.top, box.width, box.height); }

QColor colourOf(presenter::ChartColour colour) { return QColor(colour.red, colour.green, colour.blue); }

QRectF areaOf(const presenter::ChartArea& area) { return QRectF(area.left, area.top, area.width, area.height); }

QLabel* textLine(QWidget* parent, QRect geometry, const char* objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

}  // namespace

// Opaque painting tells Qt that the widget paints every pixel itself. paintEvent keeps this
// promise by first filling the whole rect with the Base colour.
ResponseChart::ResponseChart(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void ResponseChart::setOutcomes(std::vector<RoundOutcome> outcomes) {
    outcomes_ = std::move(outcomes);
    // update() schedules a repaint rather than painting now, so several calls before the next
    // paint cost one paint.
    update();
}

void ResponseChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    // The geometry is recomputed from the outcomes and the current size on every paint, so a
    // resize needs no extra call.
    const presenter::HistoryChart chart = presenter::historyChart(outcomes_, width(), height());
    const QRectF plot = areaOf(chart.plot);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(plot);
    // A non-empty emptyText means there is nothing to plot: only the frame and that text are
    // drawn.
    if (!chart.emptyText.empty()) {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(plot, Qt::AlignCenter, qtText(chart.emptyText));
        return;
    }

    for (const presenter::ChartScaleMark& mark : chart.scale) {
        painter.setPen(colourOf(presenter::kChartGridColour));
        // Grid lines are inset one pixel from each side so they stay inside the frame drawn above.
        if (mark.gridLine) painter.drawLine(QPointF(plot.left() + 1, mark.y), QPointF(plot.right() - 1, mark.y));
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(areaOf(mark.labelArea), Qt::AlignRight | Qt::AlignVCenter, qtText(mark.label));
    }
    const QRectF timeRow = areaOf(chart.timeRow);
    painter.drawText(timeRow, Qt::AlignLeft | Qt::AlignTop, qtText(chart.firstTime));
    painter.drawText(timeRow, Qt::AlignRight | Qt::AlignTop, qtText(chart.lastTime));

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colourOf(presenter::kChartMissColour), 1.5));
    for (const double x : chart.missTicks)
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() - chart.missTickHeight));
    // Thousands of rounds cost one path.
    QPainterPath line;
    for (const std::vector<presenter::ChartPoint>& run : chart.lines) {
        // Starting each run with moveTo lifts the pen, which leaves a gap between runs in the
        // single path.
        line.moveTo(run.front().x, run.front().y);
        for (const presenter::ChartPoint& point : run) line.lineTo(point.x, point.y);
    }
    painter.setPen(QPen(colourOf(presenter::kChartLineColour), 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colourOf(presenter::kChartLineColour));
    for (const presenter::ChartPoint& dot : chart.dots)
        painter.drawEllipse(QPointF(dot.x, dot.y), chart.dotRadius, chart.dotRadius);
}

HistoryWindow::HistoryWindow(const QString& host, const QString& address, Source source, QWidget* parent,
                             std::chrono::milliseconds interval)
    : QDialog(parent), source_(std::move(source)) {
    setWindowTitle(qtText(texts::historyTitle(host.toStdString(), address.toStdString())));
    setFont(controls::pixelFont(font(), kLayout.fontPixels));
    makeFixedCentredWindow(*this, QSize(kLayout.outerWidth, kLayout.outerHeight));

    chart_ = new ResponseChart(this);
    chart_->setObjectName(QStringLiteral("responseChart"));
    chart_->setGeometry(rectOf(kLayout.chart));
    sharesLabel_ = textLine(this, rectOf(kLayout.sharesLine), "sharesLabel");
    spanLabel_ = textLine(this, rectOf(kLayout.spanLine), "spanLabel");

    // Reading once before the timer starts fills the labels and chart at once, instead of after
    // the first interval.
    refresh();
    connect(&timer_, &QTimer::timeout, this, &HistoryWindow::refresh);
    timer_.start(interval);
}

void HistoryWindow::refresh() {
    HostHistory history = source_();
    sharesLabel_->setText(qtText(presenter::historySharesLine(history.shares.lastHour, history.shares.lastDay)));
    spanLabel_->setText(qtText(presenter::historySpanLine(
        history.span == HistorySpan::RecentRounds ? std::optional(history.outcomes.size()) : std::nullopt)));
    // The outcomes are moved only after their size was read on the line above, since the move
    // leaves the vector unspecified.
    chart_->setOutcomes(std::move(history.outcomes));
}

QString HistoryWindow::sharesText() const { return sharesLabel_->text(); }

QString HistoryWindow::spanText() const { return spanLabel_->text(); }

}  // namespace quorbel
