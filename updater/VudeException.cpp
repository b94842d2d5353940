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

QString VudeException::kErrorCantFindLibsFolder(const QString& locale)
{
    return LocalizedStrings::Lookup(QStringLiteral("VudeException.kErrorCantFindLibsFolder"),
                                    QStringLiteral("Can\u2019t locate this applications Libs folder."), locale);
}

QString VudeException::kErrorImproperFunction(const QString& locale)
{
    return LocalizedStrings::Lookup(QStringLiteral("VudeException.kErrorImproperFunction"),
                                    QStringLiteral("This function cannot be used on this platform."), locale);
}

QString VudeException::kErrorMissingUpdateURL(const QString& locale)
{
    return LocalizedStrings::Lookup(QStringLiteral("VudeException.kErrorMissingUpdateURL"),
                                    QStringLiteral("The update URL is missing."), locale);
}

} // namespace Vude
