/*
 * Generates one text function per VUDE_TEXT entry in VudeLocale.def, each handing its key, English
 * default and localeId to LocalizedStrings::Lookup.
 */
#include "updater/VudeLocale.h"

#include "core/LocalizedStrings.h"

namespace VudeLocale {

// The key is built from the function's own name, so renaming an entry also changes its lookup key;
// englishDefault must be a string literal for QStringLiteral.
#define VUDE_TEXT(name, englishDefault)                                                                     \
    QString name(const QString& localeId)                                                                   \
    {                                                                                                       \
        return LocalizedStrings::Lookup(QStringLiteral("VudeLocale." #name), QStringLiteral(englishDefault), \
                                        localeId);                                                          \
    }
#include "updater/VudeLocale.def"
#undef VUDE_TEXT

} // namespace VudeLocale
