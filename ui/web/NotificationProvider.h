#pragma once
// Small notification panes over a window: each of one of four kinds
// (information, warning, error, success) with a title and a message, stacked
// in a corner of the window, closing on a click, on its time-out or when all
// are cleared. Each close is reported with the notification's id, texts and
// reference. Time-outs run on an injectable clock. Main thread only.
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>

class Clock;
class NotificationPane;
class QWidget;

class NotificationProvider : public QObject {
    Q_OBJECT
public:
    enum NotificationType { Information = 0, Warning = 1, Error = 2, Success = 3 };
    // Where the panes stack: 3 is the top right corner, newest below.
    enum Placement { TopLeft = 0, BottomLeft = 1, BottomRight = 2, TopRight = 3 };

    // The panes are shown over host (normally the main window).
    explicit NotificationProvider(QWidget* host);
    ~NotificationProvider() override;

    void setNotificationWidth(int width) { mWidth = width; }
    int notificationWidth() const { return mWidth; }
    void setBackgroundColor(NotificationType type, const QColor& color);
    QColor backgroundColor(NotificationType type) const;
    void setLightText(NotificationType type, bool light);
    void setPlacement(Placement placement);
    Placement placement() const { return mPlacement; }
    // The clock of the time-outs (default: the system clock).
    void setClock(Clock* clock);

    // Shows a notification that closes after `seconds` (0 or less: only by a
    // click or Clear). Returns its id (1, 2, … in order).
    int ShowTimedNotification(NotificationType type, const QString& title, const QString& message,
                              QObject* reference, int seconds, bool allowVerticalGrow);
    // Closes one notification (nothing when the id is not shown).
    void RemoveByID(int id);
    // Closes every notification shown.
    void Clear();

    // The panes on screen, oldest first.
    QList<NotificationPane*> Panes() const;

signals:
    // A notification closed; byUser when the user clicked it away.
    void Closed(int id, const QString& title, const QString& message, const QPointer<QObject>& reference,
                bool byUser);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void close(int id, bool byUser);
    void relayout();

    QPointer<QWidget> mHost;
    Clock* mClock;
    int mWidth = 300;
    std::array<QColor, 4> mBackground;
    std::array<bool, 4> mLightText{};
    Placement mPlacement = TopRight;
    int mLastID = 0;
    QList<QPointer<NotificationPane>> mPanes;
};
