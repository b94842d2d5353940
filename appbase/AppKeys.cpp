/*
 * Hands the pick table and the positions table of one value to KeyPieces and returns what it
 * builds; the two tables of a call belong together and must be changed as a pair.
 */
#include "appbase/AppKeys.h"

#include "platform/KeyPieces.h"
#include "VorelKeyPieces.h"

QByteArray AppKeys::UpdateruserName()
{
    return KeyPieces::Build(vorel_key_pieces::kUpdaterUserNamePick, vorel_key_pieces::kUpdaterUserNamePositions);
}

QByteArray AppKeys::UpdaterPW()
{
    return KeyPieces::Build(vorel_key_pieces::kUpdaterPasswordPick, vorel_key_pieces::kUpdaterPasswordPositions);
}

QByteArray AppKeys::UpdaterRSAKey()
{
    return KeyPieces::Build(vorel_key_pieces::kUpdaterRSAKeyPick, vorel_key_pieces::kUpdaterRSAKeyPositions);
}

SecureText AppKeys::AESDecryptKey()
{
    // BuildSecret gives a SecureText holder, where Build gives a plain QByteArray.
    return KeyPieces::BuildSecret(vorel_key_pieces::kAESKeyPick, vorel_key_pieces::kAESKeyPositions);
}

SecureText AppKeys::AESDecryptIV()
{
    return KeyPieces::BuildSecret(vorel_key_pieces::kAESIVPick, vorel_key_pieces::kAESIVPositions);
}

QByteArray AppKeys::DBEncrpytionKey()
{
    return KeyPieces::Build(vorel_key_pieces::kDatabaseKeyPick, vorel_key_pieces::kDatabaseKeyPositions);
}
