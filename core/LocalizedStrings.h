#pragma once
// The named user-visible texts. Each constant takes a locale identifier
// ("de_DE", "zh_CN", or "") and returns its text in that language, else its
// English default. Markers ("%d", "%n", "%l") come back untouched; callers
// fill them one at a time with FillFirst().
//
// Translations are read once from <resources>/strings/<identifier>.json (an
// object of key -> text, keys "LocalizedStrings.<constant name>") and are
// never changed afterwards, so lookups are safe from any thread.
#include <QList>
#include <QString>

class LocalizedStrings {
public:
#define VOREL_LOCALIZED(name, englishDefault) static QString name(const QString& localeId);
#include "core/LocalizedStrings.def"
#undef VOREL_LOCALIZED
    // The service's host name, shown as the caption of its link.
    static QString kcap_kivQuenta(const QString& localeId);

    // The lookup every constant uses: the translation of key for localeId, or
    // englishDefault. An identifier matches a table of the same name, else a
    // table of its language ("de" for "de_AT"); "" always gives the default.
    static QString Lookup(const QString& key, const QString& englishDefault, const QString& localeId);

    // Replaces the first occurrence of marker in text with value.
    static QString FillFirst(QString text, const QString& marker, const QString& value);

    // One entry of the language menu.
    struct Language {
        QString identifier;   // stored as the preference "UserLocale"
        QString marksPrefix;  // the entry is marked when the user's identifier begins with it
        QString (*caption)(const QString& localeId);
    };
    static const QList<Language>& Languages();

    // Finds the translation tables in the resources again (each is read when
    // a lookup first needs it). Start-up and tests only: call before other
    // threads look texts up.
    static void Reload();
    // The folder holding the translation tables.
    static QString TablesFolder();
};
