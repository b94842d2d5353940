/*
 * Keeps one process-wide list of bare window pointers, which it does not own. Add() puts the
 * registry's event filter on a window, eventFilter() then moves that window forward as it is shown
 * or activated, and Remove() or the destroyed signal takes it out. The static functions all work
 * on the list of the single instance.
 */
#include "platform/WindowRegistry.h"

#include <QEvent>

WindowRegistry& WindowRegistry::instance()
{
    static WindowRegistry* one = new WindowRegistry; // lives as long as the process
    return *one;
}

void WindowRegistry::Add(QObject* window)
{
    if (!window)
        return;
    WindowRegistry& r = instance();
    if (!r.mWindows.contains(window)) {
        window->installEventFilter(&r);
        // When destroyed fires, only the QObject part of the window is left, so the pointer is
        // merely compared here, never followed.
        connect(window, &QObject::destroyed, &r, [&r, window] { r.mWindows.removeAll(window); });
    }
    r.toFront(window);
}

void WindowRegistry::Remove(QObject* window)
{
    WindowRegistry& r = instance();
    if (r.mWindows.removeAll(window) > 0) {
        window->removeEventFilter(&r);
        disconnect(window, &QObject::destroyed, &r, nullptr);
    }
}

bool WindowRegistry::Contains(const QObject* window)
{
    return instance().mWindows.contains(window);
}

int WindowRegistry::Count()
{
    return int(instance().mWindows.size());
}

QObject* WindowRegistry::At(int index)
{
    const QList<QObject*>& all = instance().mWindows;
    return index >= 0 && index < all.size() ? all.at(index) : nullptr;
}

QList<QObject*> WindowRegistry::Windows()
{
    return instance().mWindows;
}

void WindowRegistry::toFront(QObject* window)
{
    mWindows.removeAll(window);
    mWindows.prepend(window);
}

bool WindowRegistry::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) && mWindows.contains(watched))
        toFront(watched);
    // False lets the event travel on to the window; the filter only watches.
    return false;
}
