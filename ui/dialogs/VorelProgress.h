#pragma once
// The progress window of reading the device's programs and of downloading
// and installing firmware: a 606 × 212 frameless, application-modal window
// with a heading, a progress bar and a message below the bar, placed over its
// parent and shown without waiting. It has no close button and its bar
// ignores clicks; only the program closes it, at once or 400 ms after a
// device operation reports 100 percent. Make it with new: it deletes itself
// when it closes.
//
// Quitting still works while it blocks every other window: the Quit key
// (Ctrl+Q) and the window manager's close of this window ask the window it
// stands over (the main window, whose close is the program's quit) to
// close, one turn of the event loop later; this window stays until the
// program closes it.
#include "ui/dialogs/MessageFace.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class Clock;
class RoundButton;

class VorelProgress : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCloseDelay{400};

    // The delayed close runs on clock (tests step a manual one).
    VorelProgress(const QString& title, const QString& message, QWidget* parent, Clock& clock);
    VorelProgress(const QString& title, const QString& message, QWidget* parent);

    // The bar shows percent exactly as passed (no clamping or rounding) and
    // repaints at once; a non-empty message replaces Message and the window
    // repaints on the next paint. An empty message leaves the texts alone.
    void SetProgress(double percent, const QString& message);
    // A device operation's report: a percentage that is not a number counts
    // as 100; SetProgress, then, when the whole percentage is 100, the
    // delayed close.
    void SetDeviceProgress(double percent, const QString& message);

    // Closes the window 400 ms from now. However many are pending, the
    // window closes once; a close by any other route cancels them.
    void CloseDelayed();
    // Cancels every pending delayed close.
    void CancelClose();
    // Closes the window (nothing happens when it is closed already).
    void CloseWin();

    // The heading and the message below the bar. Setting an empty text
    // changes nothing; a non-empty one is stored and the card repaints.
    QString Title() const { return mTitle; }
    void SetTitle(const QString& value);
    QString Message() const { return mMessage; }
    void SetMessage(const QString& value);

    MessageFace::PaintCanvas* Background() const { return mBackground; }
    MessageFace::PaintCanvas* MessageCanvas() const { return mMessageCanvas; }
    RoundButton* ProgressButton() const { return mProgressButton; }
    QPointer<RoundButton> PressedButton;

    bool isClosed() const { return mClosed; }
    // Delayed closes scheduled and not yet run or cancelled.
    int PendingCloses() const { return mPendingCloses; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void askOwnerToClose();

    Clock& mClock;
    QString mTitle;
    QString mMessage;
    bool mClosed = false;
    int mPendingCloses = 0;
    // Owns the pending delayed closes: dropping it cancels them all.
    QObject* mCloseContext = nullptr;

    MessageFace::PaintCanvas* mBackground = nullptr;
    MessageFace::PaintCanvas* mMessageCanvas = nullptr;
    RoundButton* mProgressButton = nullptr;
};
