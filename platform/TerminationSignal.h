#pragma once
// The termination signal (SIGTERM) as an event of the main thread's event
// loop: the signal handler only writes one byte into a pipe, whose reading
// end the event loop watches. While one object lives the signal no longer
// ends the process at once; the owner decides what follows.
#include <QObject>

class QSocketNotifier;

class TerminationSignal : public QObject {
    Q_OBJECT
public:
    // One object at a time; a second one throws.
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

signals:
    // The signal arrived (once per arrival, in the owner's thread).
    void Received();

private:
    void drain();
    QSocketNotifier* mNotifier = nullptr;
};
