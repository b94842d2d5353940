// Builds the seed library from the demo data set:
//   vorel-seedlib <data folder> <output file>
// The file is written next to the output under a temporary name, keyed with
// the library key text, migrated to the current schema version, filled in
// one transaction, checked, and then renamed into place.
#include "SeedConfig.h"

#include "library/CSVParser.h"
#include "library/FrequencyCipher.h"
#include "platform/SecureText.h"
#include "library/InternalSQLiteLibrary.h"
#include "library/LibrarySchema.h"
#include "core/LogWindow.h"
#include "library/SQLConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <map>
#include <stdexcept>

#include <unistd.h>

namespace {

using Row = std::map<QByteArray, QByteArray>;

// Reads a data file: the first line names the columns.
std::vector<Row> readTable(const QString& path)
{
    // The handlers run inside parse(), so a problem is noted in error and thrown only after the
    // parser has returned, rather than thrown through a signal. Parsing goes on after a bad line,
    // so the message names the last problem found.
    CSVParser parser;
    QList<QByteArray> columns;
    std::vector<Row> rows;
    QString error;
    QObject::connect(&parser, &CSVParser::headers, [&](int, QList<QByteArray>& fields) { columns = fields; });
    QObject::connect(&parser, &CSVParser::newLine, [&](int line, QList<QByteArray>& fields) {
        // An empty line arrives as one empty field. In a file with a single column, a row whose
        // value is empty is skipped for the same reason.
        if (fields.size() == 1 && fields[0].isEmpty())
            return; // blank line
        if (fields.size() != columns.size()) {
            error = QStringLiteral("%1 line %2: %3 fields, expected %4")
                        .arg(path)
                        .arg(line)
                        .arg(fields.size())
                        .arg(columns.size());
            return;
        }
        // Values are filed under their column names, so the order of the columns in the file does
        // not matter.
        Row row;
        for (qsizetype i = 0; i < fields.size(); ++i)
            row[columns[i]] = fields[i];
        rows.push_back(std::move(row));
    });
    QObject::connect(&parser, &CSVParser::csvError,
                     [&](int, int, const QString& message) { error = path + QStringLiteral(": ") + message; });
    parser.treatFirstLineAsHeaders = true;
    parser.parse(path);
    // One bad line rejects the whole table; the rows gathered so far are dropped.
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    return rows;
}

// Only a missing column is an error here. An empty value is returned as it is, and the caller
// decides whether it will do.
QByteArray field(const Row& row, const char* name)
{
    const auto it = row.find(name);
    if (it == row.end())
        throw std::runtime_error(std::string("missing column ") + name);
    return it->second;
}

QVariant text(const Row& row, const char* name)
{
    return QString::fromUtf8(field(row, name));
}

// Stops the build on text that is not a whole number, such as an empty field or "12a", instead of
// storing 0.
QVariant integer(const Row& row, const char* name)
{
    bool ok = false;
    const qint64 n = field(row, name).toLongLong(&ok);
    if (!ok)
        throw std::runtime_error(std::string("not an integer in column ") + name);
    return n;
}

// Only "true", in upper or lower case, counts as true. "1", "yes" and an empty field all give
// false without an error.
QVariant boolean(const Row& row, const char* name)
{
    return field(row, name).compare("True", Qt::CaseInsensitive) == 0;
}

// The optional favourite column; without it no program is a favourite.
QVariant favorite(const Row& row)
{
    return row.count("isFavorite") ? boolean(row, "isFavorite") : QVariant(false);
}

// Reads all three tables before it touches the disk, so a malformed data file stops the run early.
// The target keeps its old content until the new file has passed every check.
void build(const QString& dataDir, const QString& target)
{
    const QDir data(dataDir);
    const auto categories = readTable(data.filePath("categories.csv"));
    const auto programs = readTable(data.filePath("programs.csv"));
    const auto versions = readTable(data.filePath("versions.csv"));

    const QString temp = target + QStringLiteral(".building");
    // A run that was cut short may have left these behind. SQLite would open the old database
    // again, or apply an old journal to the new one, so all four names go; the empty suffix stands
    // for the database itself.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(temp + QLatin1String(suffix));

    InternalSQLiteLibrary::Use();
    {
        SQLConnection db;
        db.Connect(temp);
        if (InternalSQLiteLibrary::HasCodec()) {
            // The key is set before the first statement, because the schema version below is
            // already read through it. The buffer is wiped before rc is looked at, so the throw
            // does not skip the wipe.
            QByteArray keyText = QByteArray("ygi423:") + QByteArray::fromBase64(seedconfig::kDatabaseKeyBase64);
            const int rc = db.SQLiteSetKey(keyText);
            SecureText::wipe(keyText);
            if (rc != 0)
                throw std::runtime_error("the engine refused the library key (" + std::to_string(rc) + ")");
        } else {
            std::fprintf(stderr, "vorel-seedlib: warning: VorelSQLite is not part of this build; "
                                 "the seed library is written without encryption\n");
        }

        // The migration starts from whatever version the new file reports, and a result other than
        // CurrentVersion ends the build before a row is inserted.
        db.setAutoCommit(false);
        const int version = LibrarySchema::Migrate(db, LibrarySchema::UserVersion(db), nullptr);
        db.setAutoCommit(true);
        if (version != LibrarySchema::CurrentVersion)
            throw std::runtime_error("schema version " + std::to_string(version) + " after the migration");
        LibrarySchema::CreateIndexes(db);

        // Categories go in before the programs that refer to them through CategoryID. An exception
        // anywhere in the three loops skips the Commit below.
        db.setAutoCommit(false);
        for (const Row& c : categories) {
            db.SQLExecute(QStringLiteral("INSERT INTO ProgramCategories (CategoryName, DBIndex, isDirty) "
                                         "VALUES (?, ?, 0)"),
                          {text(c, "CategoryName"), integer(c, "DBIndex")});
        }
        for (const Row& p : programs) {
            // The values are bound in the order of the column list. ProgramName is bound twice,
            // the second time as OriginalName, and the frequencies are encrypted before they are
            // stored.
            db.SQLExecute(QStringLiteral("INSERT INTO Programs (ProgramName, ProgramDescription, Dwell, CategoryID, "
                                         "Frequencies, isFavorite, DBIndex, isDirty, OriginalName, modulation, "
                                         "AccumulatedRuntimes) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, 0)"),
                          {text(p, "ProgramName"), text(p, "ProgramDescription"), integer(p, "Dwell"),
                           integer(p, "CategoryID"), FrequencyCipher::EncryptFrequencies(field(p, "Frequencies")),
                           favorite(p), integer(p, "DBIndex"), text(p, "ProgramName"),
                           field(p, "Modulation").toDouble()});
        }
        for (const Row& v : versions) {
            db.SQLExecute(QStringLiteral("INSERT INTO DBVersion (Description, Programs, QuickPack, isLive, "
                                         "isLiveForBeta, Version, DBIndex, isDirty) VALUES (?, ?, ?, ?, ?, ?, ?, 0)"),
                          {text(v, "Description"), text(v, "Programs"), text(v, "QuickPack"), boolean(v, "isLive"),
                           boolean(v, "isLiveForBeta"), integer(v, "Version"), integer(v, "DBIndex")});
        }
        db.Commit();
        db.setAutoCommit(true);

        // SQLite answers with the single word "ok" when it finds nothing wrong; other text
        // describes the damage and goes into the exception.
        const QString check = db.SQLSelect(QStringLiteral("PRAGMA integrity_check"));
        if (check != QLatin1String("ok"))
            throw std::runtime_error("integrity check: " + check.toStdString());
        db.Close();
    }

    // The connection is gone by now, so the file is complete. Flushing it before the rename keeps
    // a crash from leaving the final name on a file whose data had not reached the disk.
    QFile built(temp);
    if (!built.open(QIODevice::ReadWrite) || ::fsync(built.handle()) != 0)
        throw std::runtime_error("could not flush " + temp.toStdString());
    built.close();
    // QFile::rename does not replace an existing file, so the old library has to go first.
    QFile::remove(target);
    if (!QFile::rename(temp, target))
        throw std::runtime_error("could not move the library to " + target.toStdString());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vorel-seedlib <data folder> <output file>\n");
        return 2;
    }
    // The build has no use for the program's log file.
    LogWindow::SetCapture([](const QVLog&) {});
    try {
        build(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorel-seedlib: %s\n", e.what());
        // Unwinding out of build() has already destroyed the connection, so the temporary database
        // and its side files can be deleted.
        const QString temp = QString::fromLocal8Bit(argv[2]) + QStringLiteral(".building");
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(temp + QLatin1String(suffix));
        return 1;
    }
    return 0;
}
