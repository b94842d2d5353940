#include "ui/common/ExtensionModuleWindows.h"

#include <QWidget>
#include <QWindow>

namespace ExtensionModule {

void ShowWithin(QWidget* window, QWidget* parent)
{
    if (parent) {
        const double left = parent->x() + (parent->width() - window->width()) / 2.0;
        const double top = parent->y() + (parent->height() - window->height()) / 3.0;
        window->move(static_cast<int>(left), static_cast<int>(top));
    }
    ShowInFront(window, parent);
}

void ShowInFront(QWidget* window, QWidget* owner)
{
    // A window with a parent widget is already a window of its parent's;
    // Qt keeps the relation, also when it makes the native window anew. An
    // owner that is not on the screen yet has nothing to stand in front of.
    QWindow* const ownerHandle = owner ? owner->window()->windowHandle() : nullptr;
    if (ownerHandle && !window->parentWidget() && owner->window() != window) {
        // The relation is set before the window is mapped: a window manager
        // reads it then.
        window->winId();
        if (QWindow* handle = window->windowHandle())
            handle->setTransientParent(ownerHandle);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

QList<QScreen*> Screens(const QWidget* window)
{
    return Screens(QRectF(window->geometry()));
}

void AddMacOSWindowMenu(QMenu*) {}
void AllowRedraw(QWidget*, bool) {}

} // namespace ExtensionModule
