/*
 * Decides which service address and extra CA file the process uses, taking the environment's
 * values before the built-in ones. The process-wide settings are worked out once and kept, and
 * built-in addresses are moved onto the overriding service by swapping their leading part.
 */
#include "service/ServiceEnvironment.h"

#include "core/LogWindow.h"
#include "ServiceAddresses.h"

namespace ServiceEnvironment {

namespace {
const QString kUpdateInformationPath = QStringLiteral("/json/vorel_Updates/UpdateInformation.json");

QString withoutTrailingSlash(QString url)
{
    // Removes every slash at the end, so a path that starts with "/" can be added without doubling
    // it.
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}
} // namespace

Settings fromEnvironment(const QProcessEnvironment& environment)
{
    Settings s;
    const QString url = environment.value(QString::fromLatin1(kServiceUrlVariable)).trimmed();
    // The value is trimmed first, so a variable holding only spaces counts as not set.
    if (url.isEmpty()) {
        s.serviceUrl = QStringLiteral(VOREL_SERVICE_URL_DEFAULT);
        s.updateInformationUrl = QStringLiteral(VOREL_UPDATE_INFO_URL_DEFAULT);
    } else {
        s.serviceUrl = withoutTrailingSlash(url);
        s.updateInformationUrl = s.serviceUrl + kUpdateInformationPath;
        s.serviceUrlOverridden = true;
    }
    s.extraCaFile = environment.value(QString::fromLatin1(kExtraCaFileVariable)).trimmed();
    return s;
}

QString onService(const QString& buildAddress, const Settings& settings)
{
    if (!settings.serviceUrlOverridden)
        return buildAddress;
    const QString buildService = withoutTrailingSlash(QStringLiteral(VOREL_SERVICE_URL_DEFAULT));
    // An empty service address would be a prefix of every address, so it is ruled out first.
    if (buildService.isEmpty() || !buildAddress.startsWith(buildService, Qt::CaseInsensitive))
        return buildAddress;
    // The whole host and port, not the start of a longer one.
    const QString rest = buildAddress.mid(buildService.size());
    // With a service ending in "host:80", the address "host:8080/x" leaves "80/x" and stays
    // unchanged, while "host:80/x" leaves "/x" and is moved.
    if (!rest.isEmpty() && !rest.startsWith(u'/') && !rest.startsWith(u'?') && !rest.startsWith(u'#'))
        return buildAddress;
    return settings.serviceUrl + rest;
}

const Settings& current()
{
    // The initialiser runs once, even with several threads calling; later changes to the
    // environment have no effect. Nothing called inside it may call current() again, as the static
    // is not ready yet.
    static const Settings settings = [] {
        Settings s = fromEnvironment(QProcessEnvironment::systemEnvironment());
        if (s.serviceUrlOverridden)
            LogWindow::Log(QStringLiteral("%1 points the web service at %2")
                               .arg(QString::fromLatin1(kServiceUrlVariable), s.serviceUrl),
                           QStringLiteral("QuentaAPI"), QStringLiteral("ServiceEnvironment"), QVLog::Info);
        if (!s.extraCaFile.isEmpty())
            LogWindow::Log(QStringLiteral("%1 adds the trusted CA file %2")
                               .arg(QString::fromLatin1(kExtraCaFileVariable), s.extraCaFile),
                           QStringLiteral("QuentaAPI"), QStringLiteral("ServiceEnvironment"), QVLog::Info);
        return s;
    }();
    return settings;
}

} // namespace ServiceEnvironment
