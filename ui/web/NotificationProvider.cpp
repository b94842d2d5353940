/*
 * Keeps the notification panes of one host window, oldest first, and stacks them in the chosen
 * corner. Showing appends a pane and restacks; a click, a time-out, RemoveByID and Clear all end
 * in close, which takes the pane out, restacks the rest and emits Closed. Panes are addressed by
 * id, so a time-out for one already closed finds nothing and has no effect. The host's events are
 * filtered to keep the stack in its corner and on top.
 */
#include "ui/web/NotificationProvider.h"

#include "platform/Clock.h"
#include "ui/web/NotificationPane.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>

namespace {
constexpr int kMargin = 12;  // from the host's edges
constexpr int kSpacing = 8;  // between stacked panes

int kindIndex(NotificationProvider::NotificationType type)
{
    // Keeps a value outside the enum within the four-element arrays: 7 is treated as 3.
    return std::clamp(int(type), 0, 3);
}
} // namespace

NotificationProvider::NotificationProvider(QWidget* host)
    : QObject(host), mHost(host), mClock(&Clock::system()),
      mBackground{QColor(Qt::white), QColor(Qt::white), QColor(Qt::white), QColor(Qt::white)}
{
    if (host)
        host->installEventFilter(this);
}

NotificationProvider::~NotificationProvider()
{
    // The panes are children of the host, not of this object, so they are deleted here. A pane the
    // host has already destroyed reads as null, and deleting null does nothing. Closed is not
    // emitted.
    for (const auto& pane : std::as_const(mPanes))
        delete pane.data();
}

void NotificationProvider::setBackgroundColor(NotificationType type, const QColor& color)
{
    // Affects later notifications only, since each pane gets its own copy of the look when it is
    // shown.
    mBackground[kindIndex(type)] = color;
}

QColor NotificationProvider::backgroundColor(NotificationType type) const
{
    return mBackground[kindIndex(type)];
}

void NotificationProvider::setLightText(NotificationType type, bool light)
{
    mLightText[kindIndex(type)] = light;
}

void NotificationProvider::setPlacement(Placement placement)
{
    mPlacement = placement;
    relayout();
}

void NotificationProvider::setClock(Clock* clock)
{
    mClock = clock ? clock : &Clock::system();
}

int NotificationProvider::ShowTimedNotification(NotificationType type, const QString& title, const QString& message,
                                                QObject* reference, int seconds, bool allowVerticalGrow)
{
    // 0 is never a real id, because counting starts at 1.
    if (!mHost)
        return 0;
    const int id = ++mLastID;
    const int kind = kindIndex(type);
    const NotificationPane::Look look{mBackground[kind], mLightText[kind], mWidth, allowVerticalGrow};
    auto* pane = new NotificationPane(id, kind, title, message, look, mHost);
    pane->Reference = reference;
    pane->Clicked = [this](int clicked) { close(clicked, true); };
    mPanes.append(pane);
    relayout();
    pane->show();
    pane->raise();
    if (seconds > 0)
        mClock->callLater(std::chrono::seconds(seconds), pane, [this, id] { close(id, false); });
    return id;
}

void NotificationProvider::RemoveByID(int id)
{
    close(id, false);
}

void NotificationProvider::Clear()
{
    // Works on a copy of the list, because close removes entries from mPanes during the loop.
    const auto panes = Panes();
    for (NotificationPane* pane : panes)
        close(pane->ID(), false);
}

QList<NotificationPane*> NotificationProvider::Panes() const
{
    QList<NotificationPane*> panes;
    for (const auto& pane : mPanes) {
        if (pane)
            panes.append(pane.data());
    }
    return panes;
}

void NotificationProvider::close(int id, bool byUser)
{
    const auto at = std::find_if(mPanes.begin(), mPanes.end(), [id](const auto& p) { return p && p->ID() == id; });
    if (at == mPanes.end())
        return;
    NotificationPane* pane = at->data();
    mPanes.erase(at);
    // The texts and the reference are copied for the signal before the pane is disposed of.
    // Deletion is deferred because a click arrives here from within the pane's own mouse handler.
    // Closed goes out last, so its receivers find the list and the stack already up to date.
    const QString title = pane->Title();
    const QString message = pane->Message();
    const QPointer<QObject> reference = pane->Reference;
    pane->hide();
    pane->deleteLater();
    relayout();
    emit Closed(id, title, message, reference, byUser);
}

void NotificationProvider::relayout()
{
    if (!mHost)
        return;
    const bool fromTop = mPlacement == TopLeft || mPlacement == TopRight;
    const bool onLeft = mPlacement == TopLeft || mPlacement == BottomLeft;
    // The first pane sits nearest the edge. At the bottom of a host 600 high, panes 50 and 70 high
    // land at 588 - 50 = 538 and 530 - 70 = 460.
    int y = fromTop ? kMargin : mHost->height() - kMargin;
    for (NotificationPane* pane : Panes()) {
        const int x = onLeft ? kMargin : mHost->width() - kMargin - pane->width();
        if (fromTop) {
            pane->move(x, y);
            y += pane->height() + kSpacing;
        } else {
            y -= pane->height();
            pane->move(x, y);
            y -= kSpacing;
        }
    }
}

bool NotificationProvider::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mHost && event->type() == QEvent::Resize)
        relayout();
    else if (watched == mHost && event->type() == QEvent::ChildAdded) {
        // Panes stay above controls the window adds later.
        for (NotificationPane* pane : Panes())
            pane->raise();
    }
    // The event is only observed; the host still receives it.
    return QObject::eventFilter(watched, event);
}
