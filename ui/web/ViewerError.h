#pragma once
// The main window's handling of its web view's Error event: every error is
// logged; a cancelled load (the system's code -999: the user or a newer load
// stopped it) is not shown to the user.
#include "platform/RuntimeException.h"

#include <QString>

#include <functional>

// handleException is the main window's catch-all (shows and logs the error
// with the place it happened).
void Viewer_Error(const ExceptionRef& error,
                  const std::function<void(const ExceptionRef& error, const QString& where)>& handleException);
