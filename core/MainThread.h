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

// Checks of the calling thread at the head of an operation that belongs to
// one thread (as a contract's first line): a call on the wrong thread is a
// programming error; it is reported on the debug console with the
// operation's name and the operation returns at once, doing nothing.
//   VOREL_ON_MAIN_THREAD("kivVorel.FirmwareVersion", QString());
//   VOREL_OFF_MAIN_THREAD("kivVorel.ReadFirmwareVersion", QString());
#define VOREL_ON_MAIN_THREAD(where, ...)                                                                              \
    do {                                                                                                               \
        if (!IsMainThread()) {                                                                                         \
            qWarning("%s: called off the main thread; ignored", where);                                                \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (false)
#define VOREL_OFF_MAIN_THREAD(where, ...)                                                                             \
    do {                                                                                                               \
        if (IsMainThread()) {                                                                                          \
            qWarning("%s: called on the main thread; ignored", where);                                                 \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (false)
