#pragma once
// The main window's notifier: timed notifications of a kind with a title and a
// message, shown over the window (a sent log, a caught exception), and the list
// of the notifications on screen.
#include "ui/web/NotificationProvider.h"

#include <QList>
#include <QPointer>

#include <utility>

class VorelNotifier : public NotificationProvider {
    Q_OBJECT
public:
    // Made by the main window over itself, with its settings: control name
    // "NotificationProvider", 300 wide, the kinds' colours, dark text,
    // placement 3.
    explicit VorelNotifier(QWidget* host);

    // One pair per notification on screen: its id and the reference it was given.
    QList<std::pair<int, QPointer<QObject>>> VisibleIDs;

    // Shows a notification for `seconds`; the forms without a title or a
    // reference give it none.
    void TimedNotify(NotificationType type, const QString& message, int seconds);
    void TimedNotify(NotificationType type, const QString& title, const QString& message, int seconds);
    void TimedNotify(NotificationType type, const QString& title, const QString& message, QObject* reference,
                     int seconds);

    // Handler of the provider's closed report: drops the last pair of the id
    // from VisibleIDs (if any) and raises NotificationClosed.
    void NotificationProvider_Closed(int id, const QString& title, const QString& message,
                                     const QPointer<QObject>& reference, bool flag);

signals:
    void NotificationClosed(int id, const QString& title, const QString& message, const QPointer<QObject>& reference,
                            bool flag);
};
