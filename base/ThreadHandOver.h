#pragma once
// Runs a call on the thread of a context object, from that thread's event
// loop, in the order the calls were handed over. Any thread may hand a call
// over; a call whose context is gone by the time its thread gets to it is
// dropped.
//
// The call crosses threads in a list under a standard mutex, and the event
// that wakes the context's thread carries nothing. Qt's own event queue is
// invisible to a thread checker (Qt is not instrumented), so a call carried
// inside a posted event would look like a race on everything it captured;
// through the list, what the call reads is seen as written before it.
#include <QObject>

#include <functional>

void RunOnThreadOf(QObject* context, std::function<void()> call);

// Runs a call on the main thread once the event in hand is over; before there
// is an application object, there and then.
void RunOnMainThreadLater(std::function<void()> call);
