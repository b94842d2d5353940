#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool QtTranslations::Install(QCoreApplication& app, const QString& localeId)
{
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(localeId), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    // A right-to-left translation (Hebrew) would mirror every window; the
    // program's windows keep their fixed frames, and painted text takes its
    // direction from its own content.
    if (auto* gui = qobject_cast<QGuiApplication*>(&app))
        gui->setLayoutDirection(Qt::LeftToRight);
    app.installTranslator(translator);
    return true;
}
