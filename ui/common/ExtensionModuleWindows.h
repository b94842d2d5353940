#pragma once
// The helpers of ExtensionModule that take a window. Main thread.
#include "core/ExtensionModule.h"

class QMenu;
class QWidget;

namespace ExtensionModule {

// Centres window horizontally over parent and places it at one third of the
// free height below the parent's top, then shows it. Without a parent the
// window is only shown where it is.
void ShowWithin(QWidget* window, QWidget* parent);

// The screens a window overlaps, largest overlap first.
QList<QScreen*> Screens(const QWidget* window);

// Entry points kept for the windows that call them; nothing to do here.
void AddMacOSWindowMenu(QMenu* windowMenu);
void AllowRedraw(QWidget* window, bool allow);

} // namespace ExtensionModule
