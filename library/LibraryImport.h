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
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class SQLConnection;
struct LibraryProgramNode;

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
        QByteArray frequencies; // enciphered with the library's cipher; let go once written
        QByteArray frequenciesBlock; // where `frequencies` lies, when it lies in a block its run shares
        // The list's numbers, read while the delivery is read, so that the
        // load after the import need not decipher it again; none when an
        // item of it is not a number.
        std::shared_ptr<QList<double>> values;
        // Only without `values`: the list as a load deciphers it from
        // `frequencies` (cut at its first NUL, a trailing "," dropped).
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

    // What the library's rows hold of a program's index before it is written.
    enum class Held : unsigned char {
        Unknown, // not looked up
        None,    // no row holds the index
        Same,    // every row that holds it holds the program's values already
        Other,   // a row that holds it holds another value
    };

    // The values a row holds once `program` is written, as the library's
    // load reads them: every member of the node that the row stores (the
    // list's numbers too, when they were read), but the favourite mark (an
    // update keeps it) and the list positions.
    static void Node(const Program& program, LibraryProgramNode& node);

    class EarlyChecks;

    // A delivery being read and deciphered: its categories at once, its
    // programs in runs, in their order, on a few threads begun by the
    // constructor, so that the runs read so far can be written while the
    // others are read. The key is not needed after the constructor. Never
    // throws: a delivery refused before its programs are read (a list
    // missing, not an object, a category item that does not fit) is told by
    // Refused; the failure of a program item by the store that meets it.
    class Reading {
    public:
        // The program list may be held as text in runs (JsonNode): each run
        // is parsed when its turn comes and let go, with each item, once read;
        // a run read as it arrived (RunReaders) is taken as it was read.
        Reading(JsonNode data, const ContentKey& key);
        ~Reading(); // stops and waits for the threads
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

        const std::optional<Error>& Refused() const { return mRefused; }
        qsizetype ProgramCount() const;
        // The program at `i`, once its run is read; throws the failure of
        // the first item of its run that failed (items before it are read).
        const Program& ProgramAt(qsizetype i);
        // Program `i` has been written: its enciphered list is let go.
        void Written(qsizetype i);
        // Looks up, ahead of the writer and through connections of their
        // own, what the library holds of each program's index; to be begun
        // once the writer holds the write lock, so that they find the rows
        // as the writer does. A large delivery only; without them (or where
        // one fails) the writer looks up itself. EndChecks waits for them.
        // The programs before `from` were written already: they are not looked up.
        // With `going`, the look-ups go on on its threads and connections,
        // which hold the rows as the writer found them already; new ones
        // are opened only where it has none.
        void StartChecks(const std::function<std::unique_ptr<SQLConnection>()>& open, qsizetype from = 0,
                         EarlyChecks* going = nullptr);
        void EndChecks();
        // What the look-up ahead found for program `i`, once ProgramAt(i)
        // has returned.
        Held HeldAt(qsizetype i) const;
        // The categories at once; the programs once every one was asked
        // for without a failure.
        const Content& Read() const { return mContent; }
        // The same, taken out once the threads have ended.
        Content Take();

    private:
        struct Runs;
        std::optional<Error> mRefused;
        Content mContent;
        std::unique_ptr<Runs> mRuns;
    };

    // What the writing of a delivery being read tells as it goes; each part
    // may be left out.
    struct Writing {
        // Once the transaction holds the library's write lock: from then on
        // until the commit no other connection changes the library.
        std::function<void()> Locked;
        // After each program's row was written.
        std::function<void()> Wrote;
        // After the last write, before the commit.
        std::function<void()> BeforeCommit;
        // Each inserted program's row id and index, in the order of the inserts.
        std::vector<std::pair<qint64, qint64>>* Inserted = nullptr;
        // Each delivered index and the place of the last program with it
        // in the delivery: the program whose values its rows hold after the
        // commit.
        QHash<qint64, qsizetype>* Delivered = nullptr;
        // Connections of their own to the library, for looking up ahead of
        // the writer (Reading::StartChecks).
        std::function<std::unique_ptr<SQLConnection>()> OpenReader;
    };

    // Readers of the program list's runs while the delivery still arrives
    // (JsonRunReader), one for each of `threads` threads, each with ciphers
    // of its own keyed here: a run is read as Reading reads it, and the
    // Reading takes what was read in place of the run's text. The key is not
    // needed afterwards.
    // With `arrived`, each run read is handed to it too.
    class Arrived;
    static std::vector<JsonRunReader> RunReaders(const ContentKey& key, unsigned threads,
                                                 std::shared_ptr<Arrived> arrived = nullptr);

    // The runs that readers read while the delivery arrives, for a writer
    // that writes them in their order before the delivery is whole (Early).
    class Arrived {
    public:
        // A run read, its first program at `first`; by the reading threads.
        void Add(qsizetype first, std::shared_ptr<JsonRunRead> run);
        // The run whose first program is `first`, once it has been read;
        // none once Interrupt was called (the wait ends at once).
        std::shared_ptr<JsonRunRead> Next(qsizetype first);
        // Ends the waits, now and to come; the runs held are let go.
        void Interrupt();

    private:
        std::mutex mLock;
        std::condition_variable mWake;
        std::map<qsizetype, std::shared_ptr<JsonRunRead>> mRuns;
        bool mInterrupted = false;
    };

    // Looks up ahead of an Early writer, through connections of their own,
    // what the library holds of each program's index, run by run as the
    // runs arrive: for a delivery into a library that holds its rows
    // already, whose writer would otherwise look up every program itself.
    // To be made once the Early's transaction holds the write lock, so
    // that the look-ups find the rows as the writer does. The writer takes
    // the runs from Next in place of `arrived`; an Interrupt of `arrived`
    // ends the waits here too. EndArriving ends the look-ups; a Reading may
    // then go on with the threads and their connections after the hand-over
    // (Reading::StartChecks). The destructor ends everything and waits for
    // the threads, whose connections close with them.
    class EarlyChecks {
    public:
        // From the run whose first program is `from` on.
        EarlyChecks(std::shared_ptr<Arrived> arrived, const std::function<std::unique_ptr<SQLConnection>()>& open,
                    qsizetype from);
        ~EarlyChecks();
        EarlyChecks(const EarlyChecks&) = delete;
        EarlyChecks& operator=(const EarlyChecks&) = delete;

        // As Arrived::Next, once the run's programs have been looked up
        // (those whose look-up failed are left to the writer).
        std::shared_ptr<JsonRunRead> Next(qsizetype first);
        // Ends the look-ups of the runs as they arrive and waits until no
        // thread takes a run any more: the runs are the writer's and the
        // reading's alone from then on. The threads stay, each with its
        // connection and its reading transaction.
        void EndArriving();
        // The threads end their reading transactions, close their
        // connections and end, without a wait here; the destructor waits.
        void Close();

    private:
        friend class Reading;
        struct State;
        std::unique_ptr<State> mState;
    };

    // The first programs of a delivery, written while the rest of it still
    // arrives: the constructor begins the transaction, which the Store
    // given this object goes on with (the rest of the programs, the
    // categories, the indexes, the commit); the destructor rolls back what
    // Store did not take. Everything on the thread of the connection.
    class Early {
    public:
        // `expected`: about how many programs the delivery brings. Throws
        // when the transaction cannot begin.
        Early(SQLConnection& db, qsizetype expected);
        ~Early();
        Early(const Early&) = delete;
        Early& operator=(const Early&) = delete;

        // Writes the programs of a run read as it arrived (RunReaders), the
        // run that follows those written so far; false when it does not
        // fit (a failed item, a run given up or read by another reader),
        // then nothing of it is written. Stops between two programs once
        // `stop` is set: the whole must then be rolled back.
        bool Write(const std::shared_ptr<JsonRunRead>& run, const std::atomic<bool>& stop);
        // The programs written so far, and the bytes of the answer they took.
        qsizetype Written() const;
        qint64 AnswerBytesWritten() const;
        // The look-ups that went ahead of this writing, whose look-ups of
        // the runs as they arrive end here (EndArriving): the Store that goes
        // on from here goes on with their threads and connections, and
        // closes them once it has committed; else they go with this object,
        // before its rollback.
        void KeepChecks(std::unique_ptr<EarlyChecks> checks);

    private:
        friend class LibraryImport;
        struct State;
        std::unique_ptr<State> mState;
    };

    // The delivery's lists may be held as text. Where `data` is its only
    // reference (moved in), each part's memory goes as soon as it has been read.
    static Result<Content, Error> Prepare(JsonNode data, const ContentKey& key);
    // Writes the content in one transaction, committed whole or rolled back
    // whole, then reads the newest version row: of the live and the beta
    // channel for a pre-release build, else of the live one. A failure after
    // the commit keeps the content and is still a failure.
    static Result<Outcome, Error> Store(SQLConnection& db, const Content& content, bool preRelease);
    // The same for a delivery still being read: each program is written as
    // soon as its run is read; a failure of an item rolls back the whole.
    static Result<Outcome, Error> Store(SQLConnection& db, Reading& reading, bool preRelease);
    static Result<Outcome, Error> Store(SQLConnection& db, Reading& reading, bool preRelease, const Writing& writing);
    // The same, going on from what `early` wrote through `db`: its programs
    // are the reading's first ones. Early's transaction ends here, committed
    // whole or rolled back whole.
    static Result<Outcome, Error> Store(SQLConnection& db, Reading& reading, bool preRelease, const Writing& writing,
                                        Early& early);
    // Both, one after the other.
    static Result<Outcome, Error> Run(SQLConnection& db, const QJsonValue& data, const ContentKey& key,
                                     bool preRelease);
};
