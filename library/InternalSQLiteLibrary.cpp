#include "library/InternalSQLiteLibrary.h"

#include <sqlite3.h>

#ifdef VOREL_HAVE_CODEC
#include "VorelSQLite.h"
#endif

bool InternalSQLiteLibrary::Use()
{
#ifdef VOREL_HAVE_CODEC
    // Registered once per process; connections name its file system. The
    // engine keeps no memory statistics (nothing reads them): with them,
    // every allocation of every connection takes one process-wide lock, and
    // the library is read and written by several threads at once.
    static const int rc = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); // refused, and harmless, once the engine has started
        return VorelSQLite_Register(0);
    }();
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
