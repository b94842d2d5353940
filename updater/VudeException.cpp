/*
 * Builds the updater's exception with error number 0 and the raising place as its first stack
 * entry, and generates its text lookups from a list.
 */
#include "updater/VudeException.h"

#include "core/LocalizedStrings.h"

namespace Vude {

VudeException::VudeException(const QString& message, const QString& source) : RuntimeException(message, 0)
{
    mStack << source;
}

void VudeException::SetMessage(const QString& message)
{
    setMessage(message);
}

// The class declaration expands the same .def list with another macro body, so one new entry there
// yields both declaration and definition.
#define VUDE_EXCEPTION_TEXT(name, englishDefault)                                                          \
    QString VudeException::name(const QString& locale)                                                     \
    {                                                                                                      \
        return LocalizedStrings::Lookup(QStringLiteral("VudeException." #name), QStringLiteral(englishDefault), \
                                        locale);                                                           \
    }
#include "updater/VudeExceptionTexts.def"
#undef VUDE_EXCEPTION_TEXT

} // namespace Vude
