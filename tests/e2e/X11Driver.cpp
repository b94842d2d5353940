#include "X11Driver.h"

// Before Xlib, whose macros (None, Bool) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>

namespace e2e {

namespace {

// Xlib's own handler ends the process at the first error, and a window can
// vanish between two requests (a dialog closing while the suite looks at
// it). The suite's handler only counts the errors: a lookup leaves such a
// window out, a click or key that meets one fails its step.
unsigned long gErrors = 0;
QString gLastError;

int recordError(Display* d, XErrorEvent* e)
{
    char text[256] = {};
    XGetErrorText(d, e->error_code, text, sizeof text - 1);
    gLastError = QStringLiteral("%1 (request %2, resource 0x%3)")
                     .arg(QString::fromLocal8Bit(text))
                     .arg(int(e->request_code))
                     .arg(qulonglong(e->resourceid), 0, 16);
    ++gErrors;
    return 0;
}

// Fails the current step when the server reported an error since `before`.
void expectNoErrorSince(unsigned long before, const char* what)
{
    if (gErrors != before)
        ADD_FAILURE() << "X error during " << what << ": " << gLastError.toStdString();
}

QString textProperty(Display* d, Window w, Atom property, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString text;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (actual == type && format == 8)
            text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
        XFree(data);
    }
    return text;
}

int pidOf(Display* d, Window w)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int pid = 0;
    const Atom property = XInternAtom(d, "_NET_WM_PID", False);
    if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (actual == XA_CARDINAL && format == 32 && count == 1)
            pid = int(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

// A window list property of the root window (_NET_CLIENT_LIST_STACKING);
// nullopt when the root has none (no window manager runs).
std::optional<QList<unsigned long>> windowList(Display* d, const char* name)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(d, name, True);
    if (property == None ||
        XGetWindowProperty(d, DefaultRootWindow(d), property, 0, 65536, False, XA_WINDOW, &actual, &format, &count,
                           &after, &data) != Success ||
        !data)
        return std::nullopt;
    QList<unsigned long> ids;
    if (actual == XA_WINDOW && format == 32)
        for (unsigned long i = 0; i < count; ++i)
            ids << reinterpret_cast<unsigned long*>(data)[i];
    XFree(data);
    return ids;
}

} // namespace

X11Driver::X11Driver()
{
    XSetErrorHandler(recordError);
    mDisplay = XOpenDisplay(nullptr);
    if (!mDisplay) {
        mError = QStringLiteral("no X display (DISPLAY=%1)").arg(qEnvironmentVariable("DISPLAY"));
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(mDisplay, &event, &error, &major, &minor)) {
        mError = QStringLiteral("the X server has no XTest extension");
        XCloseDisplay(mDisplay);
        mDisplay = nullptr;
    }
}

X11Driver::~X11Driver()
{
    if (mDisplay)
        XCloseDisplay(mDisplay);
}

QList<ScreenWindow> X11Driver::windows()
{
    QList<ScreenWindow> out;
    if (!mDisplay)
        return out;
    Display* d = mDisplay;
    const Window root = DefaultRootWindow(d);
    // Under a window manager the root's children are its frames: the
    // program's windows are the manager's client list, bottom to top.
    QList<unsigned long> ids;
    if (const auto stacking = stackingOrder()) {
        ids = *stacking;
    } else {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, root, &rootReturn, &parent, &children, &count))
            return out;
        for (unsigned int i = 0; i < count; ++i)
            ids << children[i];
        if (children)
            XFree(children);
    }
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    for (const unsigned long id : std::as_const(ids)) {
        const unsigned long errorsBefore = gErrors;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, id, &attributes) || attributes.map_state != IsViewable)
            continue;
        ScreenWindow w;
        w.id = id;
        w.title = textProperty(d, id, netName, utf8);
        if (w.title.isEmpty())
            w.title = textProperty(d, id, XA_WM_NAME, XA_STRING);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, id, root, 0, 0, &x, &y, &child);
        w.frame = QRect(x, y, attributes.width, attributes.height);
        w.pid = pidOf(d, id);
        if (gErrors != errorsBefore)
            continue; // gone while it was being read
        out << w;
    }
    return out;
}

std::optional<QList<unsigned long>> X11Driver::stackingOrder()
{
    if (!windowManagerRuns())
        return std::nullopt;
    return windowList(mDisplay, "_NET_CLIENT_LIST_STACKING");
}

bool X11Driver::windowManagerRuns()
{
    if (!mDisplay)
        return false;
    // The manager's check window names itself; a manager that has ended
    // leaves the root's properties behind, but its window is gone.
    const auto check = windowList(mDisplay, "_NET_SUPPORTING_WM_CHECK");
    if (!check || check->isEmpty())
        return false;
    XWindowAttributes attributes;
    auto* const old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool exists = XGetWindowAttributes(mDisplay, check->first(), &attributes) != 0;
    XSync(mDisplay, False);
    XSetErrorHandler(old);
    return exists;
}

unsigned long X11Driver::transientFor(const ScreenWindow& window)
{
    Window owner = 0;
    if (!mDisplay || !XGetTransientForHint(mDisplay, window.id, &owner))
        return 0;
    return owner;
}

void X11Driver::sendClientMessage(unsigned long target, const ScreenWindow& window, const char* type, long first,
                                  long second, long mask)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = XInternAtom(mDisplay, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    XSendEvent(mDisplay, target, False, mask, &event);
    sync();
}

void X11Driver::closeWindow(const ScreenWindow& window)
{
    if (!mDisplay)
        return;
    // The window manager's close button: a request to the manager, which
    // asks the window to close (WM_DELETE_WINDOW); 2: from a pager or a
    // user's tool.
    sendClientMessage(DefaultRootWindow(mDisplay), window, "_NET_CLOSE_WINDOW", CurrentTime, 2,
                      SubstructureRedirectMask | SubstructureNotifyMask);
}

void X11Driver::askToClose(const ScreenWindow& window)
{
    if (!mDisplay)
        return;
    sendClientMessage(window.id, window, "WM_PROTOCOLS", long(XInternAtom(mDisplay, "WM_DELETE_WINDOW", False)),
                      CurrentTime, NoEventMask);
}

std::optional<ScreenWindow> X11Driver::window(const QString& title, int pid)
{
    for (const ScreenWindow& w : windows())
        if (w.title == title && (pid == 0 || w.pid == pid))
            return w;
    return std::nullopt;
}

void X11Driver::click(const QPoint& p, unsigned button, const char* modifier)
{
    if (!mDisplay)
        return;
    const unsigned long errorsBefore = gErrors;
    const KeyCode held = modifier ? XKeysymToKeycode(mDisplay, XStringToKeysym(modifier)) : 0;
    XTestFakeMotionEvent(mDisplay, -1, p.x(), p.y(), CurrentTime);
    if (held)
        XTestFakeKeyEvent(mDisplay, held, True, CurrentTime);
    XTestFakeButtonEvent(mDisplay, button, True, CurrentTime);
    XTestFakeButtonEvent(mDisplay, button, False, 30);
    if (held)
        XTestFakeKeyEvent(mDisplay, held, False, 30);
    sync();
    expectNoErrorSince(errorsBefore, "a click");
}

void X11Driver::key(const char* keysymName, const char* modifier)
{
    if (!mDisplay)
        return;
    const unsigned long errorsBefore = gErrors;
    const KeyCode code = XKeysymToKeycode(mDisplay, XStringToKeysym(keysymName));
    const KeyCode held = modifier ? XKeysymToKeycode(mDisplay, XStringToKeysym(modifier)) : 0;
    if (held)
        XTestFakeKeyEvent(mDisplay, held, True, CurrentTime);
    XTestFakeKeyEvent(mDisplay, code, True, CurrentTime);
    XTestFakeKeyEvent(mDisplay, code, False, 30);
    if (held)
        XTestFakeKeyEvent(mDisplay, held, False, 30);
    sync();
    expectNoErrorSince(errorsBefore, "a key press");
}

void X11Driver::focus(const ScreenWindow& window)
{
    if (!mDisplay)
        return;
    // The pointer goes over the window and the window gets the input focus,
    // as a click on its title bar would do. A window that is gone or not
    // viewable any more refuses the focus; callers check focusedWindow().
    XTestFakeMotionEvent(mDisplay, -1, window.frame.center().x(), window.frame.center().y(), CurrentTime);
    XSetInputFocus(mDisplay, window.id, RevertToParent, CurrentTime);
    sync();
}

unsigned long X11Driver::focusedWindow()
{
    Window w = 0;
    int revert = 0;
    XGetInputFocus(mDisplay, &w, &revert);
    return w;
}

QImage X11Driver::screenshot()
{
    if (!mDisplay)
        return {};
    Display* d = mDisplay;
    const Window root = DefaultRootWindow(d);
    XWindowAttributes attributes;
    XGetWindowAttributes(d, root, &attributes);
    XImage* image = XGetImage(d, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage out(image->width, image->height, QImage::Format_RGB32);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            out.setPixel(x, y, qRgb(int((pixel & image->red_mask) >> 16), int((pixel & image->green_mask) >> 8),
                                    int(pixel & image->blue_mask)));
        }
    XDestroyImage(image);
    return out;
}

void X11Driver::sync()
{
    if (mDisplay)
        XSync(mDisplay, False);
}

} // namespace e2e
