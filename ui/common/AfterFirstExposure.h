#pragma once
// Work that must not hold up a window's first paint: it runs once, from the
// event loop, after the window has first been exposed and painted (or after
// a bound, for a window that stays unexposed, minimised for example).
#include <chrono>
#include <functional>

class Clock;
class QWindow;

namespace AfterFirstExposure {

inline constexpr std::chrono::seconds kBound{2};

// Without a window, or with one exposed already, `then` runs when the event
// loop next turns.
void Run(QWindow* window, Clock& clock, std::function<void()> then);

} // namespace AfterFirstExposure
