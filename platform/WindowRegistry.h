#pragma once
// The application's open windows in activation order, front-most first (Qt's
// list of top-level widgets keeps no order). A window is added when it is
// made, moves to the front whenever it is shown or activated, and leaves the
// list when it closes or is destroyed. Only windows that register themselves
// are listed. Main thread only.
//
// Walks that close windows go over a snapshot taken once, from the last
// index to the first, so windows that close meanwhile never shift the
// indexes still to visit.
#include <QList>
#include <QObject>

#include <functional>

class WindowRegistry : public QObject {
    Q_OBJECT
public:
    static WindowRegistry& instance();

    // Lists a window in front of the others (once; adding it again only
    // brings it to the front). It stays listed until Remove() or its end.
    static void Add(QObject* window);
    // The window closed: it is no longer listed.
    static void Remove(QObject* window);
    static bool Contains(const QObject* window);

    // The number of listed windows and the window at an index, 0 being the
    // front-most; nullptr outside 0 .. Count() - 1.
    static int Count();
    static QObject* At(int index);
    // All listed windows, front-most first.
    static QList<QObject*> Windows();

    // The first window of class T that pred accepts, walking from the last
    // index to the first; nullptr when there is none.
    template <typename T> static T* FindLast(const std::function<bool(T*)>& pred = {})
    {
        const QList<QObject*> all = Windows();
        for (qsizetype i = all.size() - 1; i >= 0; --i) {
            if (T* window = qobject_cast<T*>(all.at(i)); window && (!pred || pred(window)))
                return window;
        }
        return nullptr;
    }

private:
    WindowRegistry() = default;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void toFront(QObject* window);

    QList<QObject*> mWindows;
};
