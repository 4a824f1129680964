#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace duvo {

// Turns SIGTERM into a call on the main thread: the signal handler only writes a byte to a
// pipe, and the event loop reads it and runs onTerminate, which quits the ordinary way.
class TerminationSignal : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

    std::function<void()> onTerminate;

private:
    void arrived();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace duvo
