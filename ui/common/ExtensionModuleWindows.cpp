#include "ui/common/ExtensionModuleWindows.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

namespace ExtensionModule {

namespace {

// Tells the X window manager that window belongs to owner
// (WM_TRANSIENT_FOR). Qt writes the hint only when it maps a window; this
// writes it for a window that is on the screen already. Nothing to do on
// other platforms.
void writeOwnerHint(const QWidget* window, const QWidget* owner)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    const auto child = xcb_window_t(window->internalWinId());
    const auto parent = xcb_window_t(owner->internalWinId());
    if (!connection || !child || !parent)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, child, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                        &parent);
    xcb_flush(connection);
}

// The windows shown in front of one owner window, oldest first. Each time
// the owner's native window appears on the screen (its first showing, and
// again whenever Qt makes it anew, as it does when a web view is added to
// it), they are named its windows again and raised above it in that order,
// so nothing that brings the owner up covers them.
class OwnedWindows : public QObject {
public:
    static void add(QWidget* owner, QWidget* window)
    {
        OwnedWindows* owned = nullptr;
        for (QObject* child : owner->children())
            if ((owned = dynamic_cast<OwnedWindows*>(child)))
                break;
        if (!owned)
            owned = new OwnedWindows(owner);
        owned->mWindows.removeAll(nullptr);
        if (!owned->mWindows.contains(window))
            owned->mWindows.append(window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == mOwner && event->type() == QEvent::WinIdChange && mOwner->internalWinId()) {
            mAppeared = false;
            watchHandle();
        } else if (watched == mHandle && event->type() == QEvent::Expose && !mAppeared && mHandle->isExposed()) {
            mAppeared = true;
            // After the expose has been handled: the manager has the owner
            // mapped and stacked by then.
            QTimer::singleShot(0, this, [this] { bringForward(); });
        }
        return false;
    }

private:
    explicit OwnedWindows(QWidget* owner) : QObject(owner), mOwner(owner)
    {
        owner->installEventFilter(this);
        mAppeared = owner->windowHandle() && owner->windowHandle()->isExposed();
        watchHandle();
    }

    void watchHandle()
    {
        QWindow* handle = mOwner->windowHandle();
        if (handle == mHandle)
            return;
        if (mHandle)
            mHandle->removeEventFilter(this);
        mHandle = handle;
        if (mHandle)
            mHandle->installEventFilter(this);
    }

    void bringForward()
    {
        QWindow* ownerHandle = mOwner->windowHandle();
        if (!ownerHandle)
            return;
        mWindows.removeAll(nullptr);
        for (const QPointer<QWidget>& window : std::as_const(mWindows)) {
            if (!window->isVisible() || !window->windowHandle())
                continue;
            window->windowHandle()->setTransientParent(ownerHandle);
            writeOwnerHint(window, mOwner);
            window->raise();
        }
    }

    QWidget* mOwner;
    QPointer<QWindow> mHandle;
    QList<QPointer<QWidget>> mWindows;
    bool mAppeared = false;
};

} // namespace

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
    QWidget* const ownerWindow = owner ? owner->window() : nullptr;
    if (ownerWindow && ownerWindow != window) {
        // A window with a parent widget is a window of its parent's from Qt;
        // one without is made so here, before it is mapped (a window manager
        // reads the relation then). An owner that is not on the screen yet
        // gets its windows when it first appears (OwnedWindows).
        QWindow* const ownerHandle = ownerWindow->windowHandle();
        if (ownerHandle && !window->parentWidget()) {
            window->winId();
            if (QWindow* handle = window->windowHandle())
                handle->setTransientParent(ownerHandle);
        }
        OwnedWindows::add(ownerWindow, window);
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
