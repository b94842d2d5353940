#pragma once
// The SQLite engine of VorelSQLite: selecting it and reaching its key and
// re-key entry points. Connections opened after Use() run with the page codec.
#include <QByteArray>

struct sqlite3;

class InternalSQLiteLibrary {
public:
    // Makes later connections run on the engine with the page codec. The
    // result tells whether the codec is there.
    static bool Use();
    static bool HasCodec();
    // The name of the engine's file layer to open connections with
    // (nullptr: the default one).
    static const char* VfsName();
    // sqlite3_key / sqlite3_rekey on the main database, the key in byte mode
    // (its byte length). 0 means success.
    static int Key(sqlite3* db, const QByteArray& key);
    static int ReKey(sqlite3* db, const QByteArray& key);
};
