#include "ui/common/ExtensionModuleWindows.h"

#include <QWidget>

namespace ExtensionModule {

void ShowWithin(QWidget* window, QWidget* parent)
{
    if (parent) {
        const double left = parent->x() + (parent->width() - window->width()) / 2.0;
        const double top = parent->y() + (parent->height() - window->height()) / 3.0;
        window->move(static_cast<int>(left), static_cast<int>(top));
    }
    window->show();
}

QList<QScreen*> Screens(const QWidget* window)
{
    return Screens(QRectF(window->geometry()));
}

void AddMacOSWindowMenu(QMenu*) {}
void AllowRedraw(QWidget*, bool) {}

} // namespace ExtensionModule
