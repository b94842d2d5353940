/*
 * Carries out either a folder exchange or a relaunch and returns its status as the exit code. The
 * arguments are tried as an exchange first; otherwise the program to relaunch is derived from this
 * executable's own path.
 */
#include "restarter/Relauncher.h"
#include "restarter/TreeExchange.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.morv"));
    QCoreApplication::setApplicationName(QStringLiteral("vorelRestarter"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    // The installation script's one atomic step; without it, the relaunch.
    if (const int status = TreeExchange::RunFromArguments(QCoreApplication::arguments()); status >= 0)
        return status;
    Relauncher::Options options;
    options.Target = Relauncher::TargetFor(QCoreApplication::applicationFilePath());
    return Relauncher::Run(options);
}
