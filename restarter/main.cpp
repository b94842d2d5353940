#include "restarter/Relauncher.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.morv"));
    QCoreApplication::setApplicationName(QStringLiteral("vorelRestarter"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    Relauncher::Options options;
    options.Target = Relauncher::TargetFor(QCoreApplication::applicationFilePath());
    return Relauncher::Run(options);
}
