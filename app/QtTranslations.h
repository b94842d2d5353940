#pragma once
// Qt's own texts (text fields' context menus, key names in shortcuts, the
// standard dialogs' buttons) in the program's language, from the Qt
// translations installed with the system's Qt.
#include <QString>

class QCoreApplication;

namespace QtTranslations {

// Installs Qt's translation for the locale identifier ("de_DE") into the
// application; returns false when the system has none for it (the
// translations package missing), which leaves Qt's English texts.
bool Install(QCoreApplication& app, const QString& localeId);

} // namespace QtTranslations
