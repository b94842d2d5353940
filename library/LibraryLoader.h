#pragma once
// Reads the program library out of the open library database into a library
// tree (categories, their programs as the current library version lists
// them, and the quick pack).
#include "library/LibraryTree.h"

#include "platform/RuntimeException.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class SQLConnection;

// A failure of the library layer itself (negative numbers).
class LibraryException : public RuntimeException {
public:
    LibraryException(int errorNumber, const QString& message) : RuntimeException(message, errorNumber) {}
    int ErrorNumber() const { return int(errorNumber()); }
    QString className() const override { return QStringLiteral("LibraryException"); }
    ExceptionRef clone() const override { return std::make_shared<LibraryException>(*this); }
    [[noreturn]] void raise() const override { throw *this; }
};

class LibraryLoader {
public:
    enum Errors { kNotANumber = -1, kNoSuchCategory = -2 };

    // The values of a program row that the caller has just written itself,
    // by the row's DBIndex, so that the load need not read and decipher
    // them again: fills ProgramName, ProgramDescription, Dwell, DBindex,
    // CategoryID and Modulation (0 for NULL) of the node, FrequencyValues
    // when it read the list's numbers (all of them numbers), else
    // Frequencies (deciphered, as the load leaves it: cut at its first NUL,
    // a trailing "," dropped), and `nameBytes` with the name's stored
    // bytes. False when the caller did not write that DBIndex. Called from
    // several threads at once.
    using HeldRow = std::function<bool(qint64 dbIndex, LibraryProgramNode& node, QByteArray& nameBytes)>;

    // What the tree needs of a program row whose values the caller holds.
    struct RowKey {
        qint64 Id = 0;
        qint64 DBIndex = 0;
        bool HasDBIndex = false; // false: the column is NULL
        bool isFavorite = false;
    };
    // Every program row's key, in the order of the ids. With `openMore`
    // (another connection to the same file, as Hooks::OpenReader), a large
    // table is read in ranges of ids by a few threads at once, each through
    // a connection of its own; all of them must see the same rows. Once
    // `stop` is set, it throws.
    static std::vector<RowKey> ScanRows(SQLConnection& db,
                                        const std::function<std::unique_ptr<SQLConnection>()>& openMore = {},
                                        const std::atomic<bool>* stop = nullptr);

    struct Hooks {
        // The preference "SortLibrary" (read before each of the two sorted statements).
        std::function<bool()> SortLibrary;
        // Receives the version text (number and description) when a live version exists.
        std::function<void(const QString& version, const QString& description)> VersionFound;
        // Rows the caller holds (see HeldRow). With it, of a row it holds
        // only the id and the favourite mark are read; none when empty.
        HeldRow Held;
        // With Held: every program row's key, in the order of the ids, when
        // the caller knows them (none: they are read, ScanRows).
        const std::vector<RowKey>* Rows = nullptr;
        // Another connection to the same library file, opened and keyed;
        // when given, a large library's programs are read by a few threads
        // at once, each through a connection of its own (called on those
        // threads, which close what it returns).
        std::function<std::unique_ptr<SQLConnection>()> OpenReader;
        // Given: receives what the load read and no longer needs, for the
        // caller to free where it costs no one a wait (a large library's rows
        // take a while to free); else it is freed before the load returns.
        std::shared_ptr<void>* Leftover = nullptr;
    };

    // Runs the version, categories and programs statements and builds the
    // tree. Throws on the first error (SQLException, LibraryException, or
    // an exception of the frequency cipher); nothing is built then.
    static std::shared_ptr<LibraryTree> Load(SQLConnection& db, const Hooks& hooks);
};
