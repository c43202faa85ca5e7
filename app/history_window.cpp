#include "app/history_window.h"

#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "presenter/texts.h"
#include "ui/controls.h"
#include "ui/qt_text.h"
#include "ui/window_geometry.h"

namespace quorbel {

namespace texts = presenter::texts;
namespace {

using namespace std::chrono_literals;

constexpr QSize kOuterSize{568, 338};
constexpr QRect kChartGeometry{8, 8, 544, 248};
constexpr QRect kSharesGeometry{12, 262, 536, 20};
constexpr QRect kSpanGeometry{12, 284, 536, 20};
constexpr int kFontPixels = 12;

// Room around the plot for the axes' labels.
constexpr int kLeftMargin = 58;
constexpr int kRightMargin = 14;
constexpr int kTopMargin = 10;
constexpr int kBottomMargin = 24;
constexpr int kMissTickHeight = 10;
// Few enough rounds for each to be seen as a dot.
constexpr std::size_t kMostDots = 120;
// The shortest time the axis spans, so one round is not a line of zero width.
constexpr auto kShortestSpan = 60s;

const QColor kLineColour(30, 110, 210);
const QColor kMissColour(220, 30, 30);
const QColor kGridColour(225, 225, 230);

// The smallest of 1, 2 or 5 times a power of ten at or above `value`.
int niceCeiling(int value) {
    int power = 1;
    while (true) {
        for (const int step : {1, 2, 5})
            if (step * power >= value) return step * power;
        power *= 10;
    }
}

QString timeOfDay(std::chrono::system_clock::time_point at, bool withSeconds) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    return QDateTime::fromSecsSinceEpoch(seconds).toString(withSeconds ? QStringLiteral("HH:mm:ss")
                                                                       : QStringLiteral("HH:mm"));
}

QLabel* textLine(QWidget* parent, QRect geometry, const char* objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

}  // namespace

ResponseChart::ResponseChart(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void ResponseChart::setOutcomes(std::vector<RoundOutcome> outcomes) {
    outcomes_ = std::move(outcomes);
    update();
}

void ResponseChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QRectF plot(kLeftMargin, kTopMargin, width() - kLeftMargin - kRightMargin,
                      height() - kTopMargin - kBottomMargin);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(plot);
    if (outcomes_.empty()) {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(plot, Qt::AlignCenter, qtText(texts::historyEmpty()));
        return;
    }

    int slowest = 0;
    for (const RoundOutcome& outcome : outcomes_)
        if (outcome.response.kind == ProbeResponse::Kind::Answered)
            slowest = std::max(slowest, outcome.response.elapsedMs);
    const int top = niceCeiling(std::max(slowest, 10));
    const auto last = outcomes_.back().at;
    const auto first = std::min(outcomes_.front().at, last - std::chrono::system_clock::duration(kShortestSpan));
    const double span = std::chrono::duration<double>(last - first).count();
    const auto xOf = [&](std::chrono::system_clock::time_point at) {
        return plot.left() + plot.width() * std::chrono::duration<double>(at - first).count() / span;
    };
    const auto yOf = [&](int milliseconds) { return plot.bottom() - plot.height() * milliseconds / top; };

    // The scale: 0, half and the top, in milliseconds.
    painter.setPen(palette().color(QPalette::Text));
    for (const int milliseconds : {0, top / 2, top}) {
        const double y = yOf(milliseconds);
        painter.setPen(kGridColour);
        if (milliseconds != 0) painter.drawLine(QPointF(plot.left() + 1, y), QPointF(plot.right() - 1, y));
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRectF(0, y - 8, kLeftMargin - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                         qtText(texts::historyMilliseconds(milliseconds)));
    }
    const bool withSeconds = span < 600;
    const QRectF timeRow(plot.left(), plot.bottom() + 4, plot.width(), kBottomMargin - 4);
    painter.drawText(timeRow, Qt::AlignLeft | Qt::AlignTop, timeOfDay(first, withSeconds));
    painter.drawText(timeRow, Qt::AlignRight | Qt::AlignTop, timeOfDay(last, withSeconds));

    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath line;
    bool broken = true;
    std::vector<QPointF> dots;
    painter.setPen(QPen(kMissColour, 1.5));
    for (const RoundOutcome& outcome : outcomes_) {
        const double x = xOf(outcome.at);
        if (outcome.response.kind != ProbeResponse::Kind::Answered) {
            painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() - kMissTickHeight));
            broken = true;
            continue;
        }
        const QPointF point(x, yOf(outcome.response.elapsedMs));
        if (broken)
            line.moveTo(point);
        else
            line.lineTo(point);
        broken = false;
        dots.push_back(point);
    }
    painter.setPen(QPen(kLineColour, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    if (outcomes_.size() <= kMostDots) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kLineColour);
        for (const QPointF& dot : dots) painter.drawEllipse(dot, 2.0, 2.0);
    }
}

HistoryWindow::HistoryWindow(const QString& host, const QString& address, Source source, QWidget* parent,
                             std::chrono::milliseconds interval)
    : QDialog(parent), source_(std::move(source)) {
    setWindowTitle(qtText(texts::historyTitle(host.toStdString(), address.toStdString())));
    setFont(controls::pixelFont(font(), kFontPixels));
    makeFixedCentredWindow(*this, kOuterSize);

    chart_ = new ResponseChart(this);
    chart_->setObjectName(QStringLiteral("responseChart"));
    chart_->setGeometry(kChartGeometry);
    sharesLabel_ = textLine(this, kSharesGeometry, "sharesLabel");
    spanLabel_ = textLine(this, kSpanGeometry, "spanLabel");

    refresh();
    connect(&timer_, &QTimer::timeout, this, &HistoryWindow::refresh);
    timer_.start(interval);
}

void HistoryWindow::refresh() {
    HostHistory history = source_();
    sharesLabel_->setText(qtText(texts::answeredShares(texts::answeredShare(history.shares.lastHour),
                                                       texts::answeredShare(history.shares.lastDay))));
    const std::string span = history.span == HistorySpan::RecentRounds
                                 ? texts::historyRecentOnly(history.outcomes.size())
                                 : std::string(texts::historyDay());
    spanLabel_->setText(qtText(texts::historyNote(span)));
    chart_->setOutcomes(std::move(history.outcomes));
}

QString HistoryWindow::sharesText() const { return sharesLabel_->text(); }

QString HistoryWindow::spanText() const { return spanLabel_->text(); }

}  // namespace quorbel
