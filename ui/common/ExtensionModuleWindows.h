#pragma once
// The helpers of ExtensionModule that take a window. Main thread.
#include "core/ExtensionModule.h"

class QMenu;
class QWidget;

namespace ExtensionModule {

// Centres window horizontally over parent and places it at one third of the
// free height below the parent's top, then shows it in front of it (see
// ShowInFront). Without a parent the window is only shown where it is, in
// front.
void ShowWithin(QWidget* window, QWidget* parent);

// Shows window as a window of owner's: the window manager keeps it in front
// of owner's window (a transient window); it is raised and activated, so
// that it also comes in front of the windows shown before it. The relation
// holds from the start, also when owner is not on the screen yet, and
// survives owner's native window being made anew (a web view added to it):
// the window is then raised above it again. Without an owner it is only
// shown, raised and activated. A window that holds a web view itself (its
// own native window is made anew for it) should have owner as its parent
// widget instead of relying on this.
void ShowInFront(QWidget* window, QWidget* owner);

// The screens a window overlaps, largest overlap first.
QList<QScreen*> Screens(const QWidget* window);

// Entry points kept for the windows that call them; nothing to do here.
void AddMacOSWindowMenu(QMenu* windowMenu);
void AllowRedraw(QWidget* window, bool allow);

} // namespace ExtensionModule
