#pragma once
// True on the thread that runs the event loop (or when there is no
// application object yet, so start-up code counts as the main thread).
#include <QCoreApplication>
#include <QThread>

inline bool IsMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}
