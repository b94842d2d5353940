/*
 * Listens to raw X11 events through one application-wide native event filter and turns
 * WM_DELETE_WINDOW messages for registered windows that are blocked into queued close() calls.
 * PassOn puts a window on the filter's list; the first call that gets that far on X11 also makes
 * and installs the filter. Each event is then matched by message type, atoms and native window id,
 * and what doesn't match goes on to Qt untouched. The list holds weak pointers, so a registered
 * window may be destroyed at any time.
 */
#include "ui/common/BlockedWindowClose.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    // Waits for the server's answer. The reply belongs to the caller, and a failed request gives
    // null, which becomes XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

class Filter : public QAbstractNativeEventFilter {
public:
    Filter(xcb_atom_t protocols, xcb_atom_t deleteWindow) : mProtocols(protocols), mDelete(deleteWindow) {}

    void add(QWidget* window)
    {
        mWindows.removeAll(nullptr);
        if (!mWindows.contains(window))
            mWindows.append(window);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client, so it is masked off: 161 (33 + 128)
        // still counts as client message 33.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* request = static_cast<const xcb_client_message_event_t*>(message);
        if (request->format != 32 || request->type != mProtocols || request->data.data32[0] != mDelete)
            return false;
        for (const QPointer<QWidget>& window : std::as_const(mWindows)) {
            // The id is read anew for each event, because Qt may remake a native window;
            // internalWinId() doesn't create one.
            if (!window || window->internalWinId() != WId(request->window))
                continue;
            const QWindow* modal = QGuiApplication::modalWindow();
            if (!modal || modal == window->windowHandle())
                return false; // not blocked: Qt's own road
            // The window may be gone before the queued call runs, hence the second check.
            QMetaObject::invokeMethod(
                window.data(), [window] { if (window) window->close(); }, Qt::QueuedConnection);
            return true;
        }
        return false;
    }

private:
    xcb_atom_t mProtocols;
    xcb_atom_t mDelete;
    QList<QPointer<QWidget>> mWindows;
};

Filter* filter()
{
    // A null outcome is kept too, so a failed lookup isn't tried again.
    static Filter* made = [] () -> Filter* {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return nullptr;
        const xcb_atom_t protocols = atom(x11->connection(), "WM_PROTOCOLS");
        const xcb_atom_t deleteWindow = atom(x11->connection(), "WM_DELETE_WINDOW");
        if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE)
            return nullptr;
        // Lives as long as the application; removed with it.
        auto* installed = new Filter(protocols, deleteWindow);
        qGuiApp->installNativeEventFilter(installed);
        return installed;
    }();
    return made;
}

} // namespace

void BlockedWindowClose::PassOn(QWidget* window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (Filter* installed = filter())
        installed->add(window);
}
