#include "library/InternalSQLiteLibrary.h"

#include <sqlite3.h>

#ifdef VOREL_HAVE_CODEC
#include "VorelSQLite.h"
#endif

namespace {

// Before the engine is first set up: it then keeps no count of the memory
// it holds, a count that every allocation of every connection takes one
// process-wide lock for, which the threads reading a large library at once
// would otherwise queue on. Nothing here reads the count or sets a heap
// limit. Refused, and harmless, when the engine is set up already.
bool configureEngine()
{
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
}

} // namespace

bool InternalSQLiteLibrary::Use()
{
    static const bool configured = configureEngine();
    (void)configured;
#ifdef VOREL_HAVE_CODEC
    // Registered once per process; connections name its file system.
    static const int rc = VorelSQLite_Register(0);
    return rc == SQLITE_OK;
#else
    return false;
#endif
}

bool InternalSQLiteLibrary::HasCodec()
{
#ifdef VOREL_HAVE_CODEC
    return true;
#else
    return false;
#endif
}

const char* InternalSQLiteLibrary::VfsName()
{
#ifdef VOREL_HAVE_CODEC
    Use();
    return VORELSQLITE_VFS_NAME;
#else
    return nullptr;
#endif
}

int InternalSQLiteLibrary::Key(sqlite3* db, const QByteArray& key)
{
#ifdef VOREL_HAVE_CODEC
    return sqlite3_key(db, key.constData(), int(key.size()));
#else
    // Without the codec only "no key" can be honoured.
    (void)db;
    return key.isEmpty() ? SQLITE_OK : SQLITE_ERROR;
#endif
}

int InternalSQLiteLibrary::ReKey(sqlite3* db, const QByteArray& key)
{
#ifdef VOREL_HAVE_CODEC
    return sqlite3_rekey(db, key.constData(), int(key.size()));
#else
    (void)db;
    return key.isEmpty() ? SQLITE_OK : SQLITE_ERROR;
#endif
}
