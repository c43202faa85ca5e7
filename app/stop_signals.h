#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <string>

namespace quorbel {

// Turns SIGTERM, SIGINT and SIGHUP (a closing terminal) into an orderly end
// of the event loop, with the signal's name kept as the reason: the program
// never ends without saying why. One per program.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // Empty until a signal arrived.
    const std::string& reason() const { return reason_; }

private:
    void readSignal();

    QSocketNotifier* notifier_ = nullptr;
    std::string reason_;
};

}  // namespace quorbel
