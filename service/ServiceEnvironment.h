#pragma once
// Where the web-service client sends its requests, and which extra CA
// certificate it trusts. Both come from the build unless the environment says
// otherwise (demos and black-box tests point the program at the fake service):
//
//   VOREL_SERVICE_URL    base URL of the service ("https://127.0.0.1:8443");
//                        the update information is then fetched from it too
//   VOREL_EXTRA_CA_FILE  PEM file with CA certificates trusted in addition to
//                        the system's (the fake service writes its own)
//
// The variables are read once, on first use, and an override is logged.
#include <QProcessEnvironment>
#include <QString>

namespace ServiceEnvironment {

inline constexpr const char* kServiceUrlVariable = "VOREL_SERVICE_URL";
inline constexpr const char* kExtraCaFileVariable = "VOREL_EXTRA_CA_FILE";

struct Settings {
    QString serviceUrl;            // no trailing slash
    QString updateInformationUrl;
    QString extraCaFile;           // empty: none
    bool serviceUrlOverridden = false;
};

// The settings for an environment (the build's values where it says nothing).
Settings fromEnvironment(const QProcessEnvironment& environment);

// An address of the build that lies on the build's service (the service's
// website and the pages on it, unless the build placed them elsewhere), moved
// onto the service the settings name; any other address, or any address when
// the service is the build's, unchanged.
QString onService(const QString& buildAddress, const Settings& settings);

// The settings of this process, read once.
const Settings& current();
inline QString serviceUrl() { return current().serviceUrl; }
inline QString updateInformationUrl() { return current().updateInformationUrl; }
inline QString extraCaFile() { return current().extraCaFile; }
inline QString onService(const QString& buildAddress) { return onService(buildAddress, current()); }

} // namespace ServiceEnvironment
