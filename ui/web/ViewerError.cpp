/*
 * Passes an error from the web view to the caller's handler unless it is a cancelled load, then
 * logs it either way.
 */
#include "ui/web/ViewerError.h"

#include "core/LogWindow.h"
#include "ui/web/WebEngine.h"

void Viewer_Error(const ExceptionRef& error,
                  const std::function<void(const ExceptionRef& error, const QString& where)>& handleException)
{
    const QString where = QStringLiteral("MainWindow.Viewer.Error");
    // An empty handler is allowed: this test skips the call, which would otherwise throw.
    if (error->errorNumber() != WebViewControl::kCancelledLoad && handleException)
        handleException(error, where);
    LogWindow::Log(error->className() + QStringLiteral(" ") + QString::number(error->errorNumber())
                       + QStringLiteral(": ") + error->message(),
                   QStringLiteral("Viewer"), where, QVLog::Failure);
}
