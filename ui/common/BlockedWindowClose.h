#pragma once
// The window manager's close request for a window that a modal window
// blocks. Qt drops such a request: a blocked window takes no close from the
// window manager. The program's main window must still take it, since its
// close is the program's quit and its closing decides what may be cut off
// (a progress window that has no button of its own blocks it for as long as
// a download or an installation runs). A window handed to PassOn receives
// the request while it is blocked as a close of its own, one turn of the
// event loop later; the request to an unblocked window takes Qt's road.
//
// On X11 (the xcb platform) only; elsewhere PassOn does nothing. Main thread
// only.
class QWidget;

namespace BlockedWindowClose {

void PassOn(QWidget* window);

} // namespace BlockedWindowClose
