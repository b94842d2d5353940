/*
 * Runs a callback once, from the event loop, after a window is first exposed or a time bound
 * passes, whichever comes first.
 */
#include "ui/common/AfterFirstExposure.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace {

// Lives as the window's child until it has fired.
class Watcher : public QObject {
public:
    Watcher(QWindow* window, Clock& clock, std::function<void()> then) : QObject(window), mThen(std::move(then))
    {
        window->installEventFilter(this);
        clock.callLater(AfterFirstExposure::kBound, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Queued: the window paints while it handles this event.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            fire();
        return false;
    }

private:
    void fire()
    {
        // The exposure and the timer can both get here; the exchange below empties mThen, so the
        // second does nothing.
        if (!mThen)
            return;
        // The application is the context, not this watcher, so the queued call outlives the
        // deleteLater() below.
        QTimer::singleShot(0, QCoreApplication::instance(), std::exchange(mThen, {}));
        deleteLater();
    }
    std::function<void()> mThen;
};

} // namespace

void AfterFirstExposure::Run(QWindow* window, Clock& clock, std::function<void()> then)
{
    if (!window || window->isExposed()) {
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(then));
        return;
    }
    new Watcher(window, clock, std::move(then));
}
