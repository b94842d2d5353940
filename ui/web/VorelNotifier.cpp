/*
 * Sets up the inherited provider once, in the constructor, and tracks its notifications in
 * VisibleIDs. The shorter TimedNotify forms end in the longest one, which shows the message and
 * appends the id with its reference. The provider's Closed signal leads back to the handler here,
 * which removes that pair and raises NotificationClosed.
 */
#include "ui/web/VorelNotifier.h"

#include <QColor>

VorelNotifier::VorelNotifier(QWidget* host) : NotificationProvider(host)
{
    setObjectName(QStringLiteral("NotificationProvider"));
    setNotificationWidth(300);
    setBackgroundColor(Information, QColor(0xB3, 0xE6, 0xF5));
    setBackgroundColor(Warning, QColor(0xF8, 0xE7, 0xC6));
    setBackgroundColor(Error, QColor(0xFF, 0xB7, 0xB6));
    setBackgroundColor(Success, QColor(0xB7, 0xF7, 0xC4));
    for (NotificationType type : {Information, Warning, Error, Success})
        setLightText(type, false);
    setPlacement(TopRight);
    connect(this, &NotificationProvider::Closed, this, &VorelNotifier::NotificationProvider_Closed);
}

void VorelNotifier::TimedNotify(NotificationType type, const QString& message, int seconds)
{
    TimedNotify(type, QString(), message, nullptr, seconds);
}

void VorelNotifier::TimedNotify(NotificationType type, const QString& title, const QString& message, int seconds)
{
    TimedNotify(type, title, message, nullptr, seconds);
}

void VorelNotifier::TimedNotify(NotificationType type, const QString& title, const QString& message,
                                QObject* reference, int seconds)
{
    // Whole messages are shown: exception texts are often longer than a line.
    const int id = ShowTimedNotification(type, title, message, reference, seconds, true);
    // Only a positive id is recorded; for zero or less no pair is added.
    if (id > 0)
        VisibleIDs.append({id, QPointer<QObject>(reference)});
}

void VorelNotifier::NotificationProvider_Closed(int id, const QString& title, const QString& message,
                                                const QPointer<QObject>& reference, bool flag)
{
    // The index is signed, so an empty list starts at -1 and skips the loop.
    for (auto i = VisibleIDs.size() - 1; i >= 0; --i) {
        if (VisibleIDs[i].first == id) {
            VisibleIDs.removeAt(i);
            break;
        }
    }
    // Raised after the removal, so receivers already see the list without this pair.
    emit NotificationClosed(id, title, message, reference, flag);
}
