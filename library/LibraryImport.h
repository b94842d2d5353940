#pragma once
// Storing the library content that the web service delivers ("data" of its
// "program_library" answer): categories and programs, each updated when the
// library holds its service index and inserted otherwise, in one transaction.
// Frequency lists arrive as Base64 text of AES-256-CBC ciphertext; they are
// deciphered and enciphered again with the library's own frequency cipher.
//
// Two halves, usable apart: Prepare reads and deciphers the delivery and
// touches no database (any thread); Store writes prepared content through a
// connection, on the thread that uses that connection. Neither throws for a
// delivery that does not fit or a failed statement: the Result says why.
#include "core/Result.h"
#include "platform/JsonNode.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class SQLConnection;

class LibraryImport {
public:
    // The content key (32 bytes) and initialisation vector (16 bytes) as raw
    // bytes; the caller owns and wipes them.
    struct ContentKey {
        QByteArray key;
        QByteArray iv;
    };

    struct Category {
        qint64 id = 0;
        QString name;
    };
    struct Program {
        qint64 id = 0;
        qint64 categoryId = 0;
        qint64 dwell = 0;
        // Texts in UTF-8, as they are stored.
        QByteArray name;
        QByteArray description;
        QByteArray originalName; // stored by an insert only
        std::optional<double> modulation; // none for NULL
        QByteArray frequencies; // enciphered with the library's cipher
        size_t frequenciesHash = 0; // qHash of `frequencies`, kept when they go
        QByteArray frequenciesBlock; // where `frequencies` lies, when it lies in a shared block
        // The list as a load deciphers it from `frequencies` (cut at its
        // first NUL, a trailing "," dropped), so that the load after the
        // import need not decipher it again.
        QByteArray plain;
    };
    struct Content {
        QList<Category> categories;
        QList<Program> programs;
    };

    // What a stored delivery changed, and the library version it belongs to
    // (the newest version row after the commit; 0 and "" when none).
    struct Outcome {
        int categoriesInserted = 0;
        int categoriesUpdated = 0;
        int programsInserted = 0;
        int programsUpdated = 0;
        qint64 version = 0;
        QString description;
    };

    // Why a delivery was not stored. `incomplete`: a list is missing, the
    // delivery was refused before anything was read or written.
    struct Error : ResultError {
        bool incomplete = false;
    };

    // The delivery's lists may be held as text. Where `data` is its only
    // reference (moved in), each part's memory goes as soon as it has been read.
    static Result<Content, Error> Prepare(JsonNode data, const ContentKey& key);
    // Writes the content in one transaction, committed whole or rolled back
    // whole, then reads the newest version row: of the live and the beta
    // channel for a pre-release build, else of the live one. A failure after
    // the commit keeps the content and is still a failure.
    static Result<Outcome, Error> Store(SQLConnection& db, const Content& content, bool preRelease);
    // The same, letting go of each program's enciphered list (`frequencies`)
    // once its row is written.
    static Result<Outcome, Error> StoreReleasing(SQLConnection& db, Content& content, bool preRelease);
    // Both, one after the other.
    static Result<Outcome, Error> Run(SQLConnection& db, const QJsonValue& data, const ContentKey& key,
                                     bool preRelease);

private:
    static Result<Outcome, Error> store(SQLConnection& db, const Content& content, bool preRelease,
                                        QList<Program>* release);
};
