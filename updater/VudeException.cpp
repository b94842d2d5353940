#include "VudeException.h"

#include "LocalizedStrings.h"

namespace Vude {

VudeException::VudeException(const QString& message, const QString& source) : RuntimeException(message, 0)
{
    m_stack << source;
}

void VudeException::SetMessage(const QString& message)
{
    setMessage(message);
}

#define VUDE_EXCEPTION_TEXT(name, englishDefault)                                                          \
    QString VudeException::name(const QString& locale)                                                     \
    {                                                                                                      \
        return LocalizedStrings::Lookup(QStringLiteral("VudeException." #name), QStringLiteral(englishDefault), \
                                        locale);                                                           \
    }
#include "VudeExceptionTexts.def"
#undef VUDE_EXCEPTION_TEXT

} // namespace Vude
