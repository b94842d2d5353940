#pragma once
// Walks over the open message and progress windows that the main window
// makes when the device situation changes.
namespace MessageWindows {

// The device was disconnected: closes every notice and every question whose
// DontAutoClose is false (but the notices only the user closes), and every
// progress window. A question closed this
// way ends its RunModal with "".
void CloseOnDisconnection();

} // namespace MessageWindows
