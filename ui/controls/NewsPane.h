#pragma once
// The news strip: shows the web service's news one item at a time, moving on
// to the next item every 6500 ms. An item's text is shown only while its date
// window is open; an item outside it takes its turn blank. No input, no events.
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/ClockTimer.h"
#include "service/vorelNews.h"

class NewsPane : public QWidget {
    Q_OBJECT
public:
    explicit NewsPane(QWidget* parent = nullptr, Clock& clock = Clock::system());
    ~NewsPane() override;

    // Drawn at the top-left corner at its own (device-independent) size, before
    // the text. Set its device pixel ratio to draw it crisp on dense screens.
    QImage icon;
    // The text on display; while it is empty the pane draws nothing at all.
    QString MessageString;

    // Appends the item; the first item of an empty list is shown at once and
    // starts the rotation.
    void AddMessage(const vorelNews& news);
    // Empties the list; the text on display stays until the next item comes.
    void RemoveAllMessages();
    // Removes the item at index (OutOfBoundsException outside the list); the
    // item on display is replaced by the next one at once.
    void RemoveMessage(qint64 index);
    // One rotation step.
    void ShowNextMessage();
    // The items in rotation, in order.
    QList<vorelNews> Items() const { return Messages; }

    // The colour of the text (and of the icon beside it) in an appearance. In
    // the dark one it is a light tint of the purple, readable on the dark
    // ribbon behind the pane.
    static QColor TextColor(bool dark);

    // The rotation timer, made on first use (6500 ms, off).
    ClockTimer& ChangeTimer();
    bool HasChangeTimer() const { return mChangeTimer != nullptr; }

    // The wall clock that the items' dates are compared with (tests).
    void SetCurrentTimeSource(std::function<QDateTime()> now) { mNow = std::move(now); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void HandleChangeTimer(ClockTimer* timer);

    Clock& mClock;
    std::function<QDateTime()> mNow;
    QList<vorelNews> Messages;
    qint64 MessagePointer = 0;
    std::unique_ptr<ClockTimer> mChangeTimer;
};
