#pragma once
// Call stacks of thrown exceptions. Every throw in the process records the
// stack at the throw point (the C++ run time's throw entry is wrapped), so a
// handler far away, such as the event loop's last-resort catch, can still log
// where the exception came from.
//
// The executable must export its dynamic symbols (CMake ENABLE_EXPORTS) for
// exceptions thrown inside shared libraries to be recorded and for frames of
// the executable to carry function names.
#include <QStringList>

#include <exception>

namespace ThrowTrace {

// Frames of the throw point of the exception being handled on this thread
// (call inside a catch block), innermost first; empty when nothing was
// recorded for it.
QStringList CurrentExceptionStack();
// The same for a given exception object (as caught by reference).
QStringList StackOf(const std::exception& error);
// Frames of the caller, innermost first.
QStringList Here();

} // namespace ThrowTrace
