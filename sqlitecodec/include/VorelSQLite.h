/*
** VorelSQLite: page encryption for SQLite databases.
**
** Every page of a keyed database file, of its rollback journal and of its
** write-ahead log is stored enciphered. The key text's prefix chooses the
** cipher: "rc4:" an RC4 keystream, "aes128:" (or no known prefix) AES-128,
** "ygi423:" AES-256. A negative key length reads the key as a NUL-terminated
** text and derives the key bytes from it; otherwise the bytes after the prefix
** are used as they are, repeated or cut to the key size. An empty key means no
** encryption.
**
** Call VorelSQLite_Register() once before opening connections; databases
** opened through the "vorel" file system (the default one after
** VorelSQLite_Register(1)) can then be keyed with sqlite3_key() or with the
** pragmas "key", "hexkey" and "textkey", or with the URI parameters of the
** same names.
*/
#ifndef VORELSQLITE_H
#define VORELSQLITE_H

#include <sqlite3.h>

#if defined(VORELSQLITE_BUILDING)
#define VORELSQLITE_API __attribute__((visibility("default")))
#else
#define VORELSQLITE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Name of the file system that applies the page transform. */
#define VORELSQLITE_VFS_NAME "vorel"

/*
** Registers the "vorel" file system over the default one of the moment (once
** per process; later calls only change whether it is the default). With
** makeDefault non-zero, connections opened without a file-system name use it.
** Returns an SQLite result code.
*/
VORELSQLITE_API int VorelSQLite_Register(int makeDefault);

/*
** Keys the main database (sqlite3_key) or the named schema (sqlite3_key_v2; a
** null name is the main database, names compare without regard to case).
** Returns SQLITE_OK, SQLITE_ERROR when no schema has that name, SQLITE_NOMEM,
** or SQLITE_MISUSE for a file that was not opened through the "vorel" file
** system. In-memory databases accept any key and stay in clear.
*/
VORELSQLITE_API int sqlite3_key(sqlite3* db, const void* key, int length);
VORELSQLITE_API int sqlite3_key_v2(sqlite3* db, const char* schema, const void* key, int length);

/*
** Rewrites every page of the database under a new key (an empty key removes
** the encryption) in one crash-safe transaction. Returns SQLITE_OK, or
** SQLITE_ERROR (no such schema), SQLITE_NOMEM, SQLITE_READONLY,
** SQLITE_INTERRUPT, SQLITE_LOCKED (a transaction is open on the connection),
** SQLITE_NOTADB (the key in force does not fit the file; nothing is touched)
** or the I/O or lock error that stopped it. On failure the file keeps its
** content and its old key; only a failure after the commit point (a failed
** sync of the finished journal) leaves it, and the connection, under the new
** key. A database in WAL, MEMORY or OFF journal mode is rewritten with a
** rollback journal and switched back afterwards. The result is also the
** connection's error code.
*/
VORELSQLITE_API int sqlite3_rekey(sqlite3* db, const void* key, int length);
VORELSQLITE_API int sqlite3_rekey_v2(sqlite3* db, const char* schema, const void* key, int length);

#ifdef __cplusplus
}
#endif

#endif /* VORELSQLITE_H */
