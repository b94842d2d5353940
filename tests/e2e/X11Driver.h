#pragma once
// The user's side of the X server: windows found by their titles, pointer
// and key input through the XTest extension (as a person would give it) and
// pictures of the screen. Nothing here reaches into the program.
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <QList>

#include <cstdint>
#include <optional>

struct _XDisplay;

namespace e2e {

struct ScreenWindow {
    unsigned long id = 0;
    QString title;
    QRect frame; // in screen coordinates
    int pid = 0; // _NET_WM_PID, 0 when the window gives none
};

class X11Driver {
public:
    // Opens $DISPLAY; valid() is false when there is none or it lacks XTest.
    X11Driver();
    ~X11Driver();
    X11Driver(const X11Driver&) = delete;
    X11Driver& operator=(const X11Driver&) = delete;

    bool valid() const { return mDisplay != nullptr; }
    QString error() const { return mError; }

    // The viewable top-level windows, topmost last (under a window manager:
    // its client windows, not its frames).
    QList<ScreenWindow> windows();
    // The window manager's stacking order of its client windows, bottom to
    // top (_NET_CLIENT_LIST_STACKING); nullopt when no window manager runs.
    std::optional<QList<unsigned long>> stackingOrder();
    // Whether a window manager has announced itself on the screen.
    bool windowManagerRuns();
    // The window a window is transient for (WM_TRANSIENT_FOR), 0 for none.
    unsigned long transientFor(const ScreenWindow& window);
    // The window manager's close button on a window (_NET_CLOSE_WINDOW).
    void closeWindow(const ScreenWindow& window);
    // What the window manager then sends the window itself: the request to
    // close (WM_DELETE_WINDOW); it needs no window manager.
    void askToClose(const ScreenWindow& window);
    // The first viewable window whose title equals title (of process pid when
    // not 0).
    std::optional<ScreenWindow> window(const QString& title, int pid = 0);

    // A click at a point of the screen: button 1 left, 3 right; with a
    // modifier key held ("Shift_L") when given.
    void click(const QPoint& screenPoint, unsigned button = 1, const char* modifier = nullptr);
    // A key by its X name ("Return", "Escape", "q"), pressed and released,
    // with a modifier held ("Control_L") when given.
    void key(const char* keysymName, const char* modifier = nullptr);
    // Makes the window the one that gets keys.
    void focus(const ScreenWindow& window);
    // The window holding the input focus.
    unsigned long focusedWindow();
    // The whole screen.
    QImage screenshot();
    // Waits until the server has handled everything sent so far.
    void sync();

private:
    // A client message about window, of that type with two values, sent to
    // target with the event mask.
    void sendClientMessage(unsigned long target, const ScreenWindow& window, const char* type, long first, long second,
                           long mask);
    _XDisplay* mDisplay = nullptr;
    QString mError;
};

} // namespace e2e
