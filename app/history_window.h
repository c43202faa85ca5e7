#pragma once

#include <QDialog>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

#include "connection/monitor_connection.h"
#include "monitor/response_history.h"

class QLabel;

namespace quorbel {

// What the history window shows of one host.
struct HostHistory {
    std::vector<RoundOutcome> outcomes;  // oldest first
    AnsweredShares shares;
    HistorySpan span = HistorySpan::LastDay;
};

// Response times over time: a line through the answered rounds, broken
// where a round was missed, and a red tick on the time axis for each miss.
// Painted with QPainter; thousands of rounds cost one path.
class ResponseChart : public QWidget {
    Q_OBJECT
public:
    explicit ResponseChart(QWidget* parent = nullptr);
    void setOutcomes(std::vector<RoundOutcome> outcomes);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<RoundOutcome> outcomes_;
};

// One host's responses: the chart, the shares of answered rounds over the
// last hour and day, and how much of the past the chart holds. Modeless,
// so the operator can watch it beside the list; it asks `source` again
// every `interval` while open.
class HistoryWindow : public QDialog {
    Q_OBJECT
public:
    using Source = std::function<HostHistory()>;

    HistoryWindow(const QString& host, const QString& address, Source source, QWidget* parent = nullptr,
                  std::chrono::milliseconds interval = std::chrono::seconds(1));

    // Reads the source now.
    void refresh();
    QString sharesText() const;
    QString spanText() const;

private:
    Source source_;
    ResponseChart* chart_ = nullptr;
    QLabel* sharesLabel_ = nullptr;
    QLabel* spanLabel_ = nullptr;
    QTimer timer_;
};

}  // namespace quorbel
