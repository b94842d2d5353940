/*
 * Gives a request its tag and logs that tag at destruction.
 */
#include "service/CurlServerTransfer.h"

#include "core/LogWindow.h"

CurlServerTransfer::CurlServerTransfer(const QVariant& tag)
{
    setTag(tag);
}

CurlServerTransfer::~CurlServerTransfer()
{
    // The base, destroyed after this body, can still answer tag().
    LogWindow::Log(tag().toString() + QStringLiteral(" Destructed"), QStringLiteral("curl"), QStringLiteral("curl"),
                   QVLog::Info);
}
