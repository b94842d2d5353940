#pragma once
// Throw-away TLS material for the fake service: a certificate authority made
// for one run and a server certificate for 127.0.0.1 and localhost signed by
// it. Nothing is read from or written to disk here.
#include <QByteArray>
#include <QString>

namespace quentafake {

struct CertificateSet {
    QByteArray caCertPem;     // the authority a client trusts
    QByteArray serverCertPem; // signed by that authority
    QByteArray serverKeyPem;  // the server's private key
};

// Throws std::runtime_error when OpenSSL fails.
CertificateSet makeCertificateSet(const QString& authorityName);

} // namespace quentafake
