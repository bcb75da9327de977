#pragma once
// SIGTERM, SIGINT and SIGHUP end the server as an orderly quit does: the handler only writes the
// signal's number into a pipe, and the main thread's event loop reads it and runs the callback, so
// channels are saved, logs flushed and workers ended before the process exits. GUI thread.

#include <QObject>

#include <functional>

class QSocketNotifier;

class ShutdownSignals : public QObject
{
    Q_OBJECT
public:
    // Takes the three signals over for as long as the object lives; `onSignal` gets the number.
    ShutdownSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
    // Gives the signals back to the single-instance release, which ends the process at once.
    ~ShutdownSignals() override;

    bool isActive() const { return m_notifier != nullptr; }

private:
    void readSignal();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
};
