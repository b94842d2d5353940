#pragma once
// The run-time keys and credentials. None of them is stored whole: each is
// built at every call from its pieces (KeyPieces.h), settings of the build.
// Nothing is cached, and nothing here ever logs a value.
#include "platform/SecureText.h"

#include <QByteArray>

class AppKeys {
public:
    // User name and password of the update-information and firmware downloads.
    static QByteArray UpdateruserName();
    static QByteArray UpdaterPW();
    // Public key text (PEM) that verifies the update manifest's signature.
    static QByteArray UpdaterRSAKey();
    // AES-256 key and initialisation vector of program data downloaded from
    // the web service; a new holder at every call, owned by the caller.
    static SecureText AESDecryptKey();
    static SecureText AESDecryptIV();
    // The library database's key, without the codec prefix.
    static QByteArray DBEncrpytionKey();

    // The prefix that selects AES-256 in the page codec; every key text given
    // to the database engine starts with it.
};
