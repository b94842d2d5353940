/*
 * Checks the log files: their names, the rotation that removes old ones, the folder name taken
 * from a translation, and the text of lines and dates. Rotation works on real files in a temporary
 * directory, while the formatting tests build QVLog entries with fixed times and compare exact
 * strings. One test changes the TZ variable of the process to compare two ways of dating an entry,
 * and restores it at the end.
 */
#include "QtPrinters.h"
#include "core/LogFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>

namespace {

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Day 0 is 1 January 2024 at 10:00, and a higher day gives a later name. Negative days go back, so
// -5 is 27 December 2023.
QString logName(int day)
{
    return LogFile::FileName(QDateTime(QDate(2024, 1, 1).addDays(day), QTime(10, 0, 0)));
}

} // namespace

TEST(LogFile, NameHasDateEmDashAndTime)
{
    const QString name = LogFile::FileName(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 1)));
    // The em dash is the three bytes E2 80 94. The literal is split after it, because the digits
    // of "09" would otherwise be taken into the hex escape.
    EXPECT_EQ(name.toUtf8(), QByteArray("kiv vorel Log 2024-03-07\xE2\x80\x94" "09_05_01.csv"));
    EXPECT_TRUE(LogFile::IsLogFileName(name));
    // Near misses: a space where the em dash belongs, a suffix after ".csv", a foreign name, and
    // the right prefix without a date.
    for (const char* other : {"kiv vorel Log 2024-03-07 09_05_01.csv", "kiv vorel Log 2024-03-07\xE2\x80\x94" "09_05_01.csv.bak",
                              "notes.txt", "kiv vorel Log .csv"})
        EXPECT_FALSE(LogFile::IsLogFileName(QString::fromUtf8(other))) << other;
}

TEST(LogFile, RotationKeepsTheNewest19AndTouchesNothingElse)
{
    QTemporaryDir dir;
    QDir folder(dir.path());
    // Of 25 files the newest 19 stay, which are days 6 to 24; days 0 to 5 go.
    for (int day = 0; day < 25; ++day)
        touch(folder.filePath(logName(day)));
    touch(folder.filePath("aaa notes.txt"));
    // Begins and ends like a log file but has no date, so it is neither counted nor removed.
    touch(folder.filePath("kiv vorel Log broken.csv"));
    folder.mkdir(logName(-5)); // a folder that looks like an old log file
    folder.mkdir("Archive");

    // The result is empty although six files are deleted, so it is no list of what was removed.
    EXPECT_TRUE(LogFile::RemoveOldFiles(dir.path()).isEmpty());
    for (int day = 0; day < 25; ++day)
        EXPECT_EQ(folder.exists(logName(day)), day >= 6) << day;
    EXPECT_TRUE(folder.exists("aaa notes.txt"));
    EXPECT_TRUE(folder.exists("kiv vorel Log broken.csv"));
    EXPECT_TRUE(QFileInfo(folder.filePath(logName(-5))).isDir());
    EXPECT_TRUE(folder.exists("Archive"));

    // 19 or fewer: nothing goes.
    EXPECT_TRUE(LogFile::RemoveOldFiles(dir.path()).isEmpty());
    // The "2" in the pattern leaves out the broken name, and the filter for files leaves out the
    // folder of day -5.
    EXPECT_EQ(folder.entryList({"kiv vorel Log 2*"}, QDir::Files).size(), 19);
}

TEST(LogFile, FolderNameFromATranslationIsOneSafeName)
{
    // Slashes, backslashes and control characters are dropped and outer spaces trimmed, so
    // "../../etc" becomes the single name "....etc". What is left empty, or as "." or "..", would
    // not name a folder of its own and turns into "Logs". Letters of other scripts stay.
    const struct {
        QString caption;
        QString folder;
    } cases[] = {
        {"Logs", "Logs"},
        {"../../etc", "....etc"},
        {"..", "Logs"},
        {".", "Logs"},
        {"", "Logs"},
        {" a/b\\c\n ", "abc"},
        {QString::fromUtf8("Протоколы"), QString::fromUtf8("Протоколы")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogFile::SafeFolderName(c.caption), c.folder) << c.caption.toStdString();
}

TEST(LogFile, EntryLineShapeAndTruncatedMilliseconds)
{
    const QLocale c(QLocale::C);
    // The text holds a line break, which stays as it is inside the quotes of the CSV line. The 7
    // milliseconds must be padded to ".007".
    QVLog entry("two\nlines", "Origin", "Class.Method", QVLog::Warning,
                QDateTime(QDate(2024, 3, 7), QTime(9, 5, 1, 7)));
    EXPECT_EQ(LogFile::EntryLine(entry, "", c),
              "\"7 Mar 2024 09:05:01.007\"\t\"two\nlines\"\tOrigin\tClass.Method\tWarning\n");
    // 999 milliseconds must stay within second 01; rounding would move the entry to 09:05:02.
    entry.CreationDate.setTime(QTime(9, 5, 1, 999));
    EXPECT_TRUE(LogFile::EntryLine(entry, "", c).startsWith("\"7 Mar 2024 09:05:01.999\""));
    // The line for the system log carries no date and puts the text after the origin and the
    // method.
    EXPECT_EQ(LogFile::SystemLogLine(entry, ""), "Origin Class.Method two\nlines Warning");
    EXPECT_EQ(LogFile::HeaderLine(""), "Date\tEvent\tDevice\tDevice ID\tStage\n");
    // The short form follows the locale and leaves the milliseconds out.
    EXPECT_EQ(LogFile::DateTimeText(entry.CreationDate, QLocale("en_US")), "3/7/24 9:05:01 AM");
    EXPECT_EQ(LogFile::DateTimeText(entry.CreationDate, QLocale("de_DE")), "07.03.24 09:05:01");
}

// The kept offset dates a line exactly as a full local-time conversion does:
// across a change of the offset, in zones of odd offsets, after a change of
// TZ, and for moments out of order.
TEST(LogFile, EntryDateWithKeptOffsetIsTheLocalTime)
{
    const QByteArray before = qgetenv("TZ");
    // qgetenv gives an empty value both for an unset variable and for an empty one, so this is
    // asked separately to restore the right state.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    struct Case {
        const char* zone;
        qint64 utcMs;
    };
    // At 01:00 UTC on this day Berlin goes from one to two hours ahead of UTC; in October it goes
    // back at the same UTC time.
    const qint64 berlinSpring = QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 berlinAutumn = QDateTime(QDate(2024, 10, 27), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 plain = QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    // The order of the rows is part of the test, since an offset kept from one row could wrongly
    // date the next. The step from 59,999 ms after the spring change to 61,000 ms before it goes
    // back across the change, and the last rows change the zone with moments 5 ms apart.
    const Case cases[] = {
        {"Europe/Berlin", berlinSpring - 90'000}, {"Europe/Berlin", berlinSpring - 30'000},
        {"Europe/Berlin", berlinSpring - 1},      {"Europe/Berlin", berlinSpring},
        {"Europe/Berlin", berlinSpring + 59'999}, {"Europe/Berlin", berlinSpring - 61'000},
        {"Europe/Berlin", berlinAutumn - 1},      {"Europe/Berlin", berlinAutumn + 1},
        {"Asia/Kathmandu", plain},                {"America/St_Johns", plain + 5},
        {"UTC", plain + 10},                      {"Europe/Berlin", plain + 15},
    };
    const QLocale c(QLocale::C);
    for (const Case& one : cases) {
        qputenv("TZ", one.zone);
        // Built after TZ is changed but before tzset is called, so QVLog::At has to notice the new
        // zone by itself. The reference entry is made after tzset.
        const QVLog kept("text", "Origin", "Where", QVLog::Info, QVLog::At(one.utcMs));
        tzset();
        const QVLog full("text", "Origin", "Where", QVLog::Info,
                         QDateTime::fromMSecsSinceEpoch(one.utcMs, Qt::LocalTime));
        EXPECT_EQ(LogFile::EntryLine(kept, "", c), LogFile::EntryLine(full, "", c)) << one.zone << " " << one.utcMs;
        EXPECT_EQ(LogFile::DateTimeText(kept.CreationDate, QLocale("en_US")),
                  LogFile::DateTimeText(full.CreationDate, QLocale("en_US")));
        // Equal text could hide a difference that the format drops, so the moments are compared
        // too.
        EXPECT_EQ(kept.CreationDate, full.CreationDate);
    }
    if (hadZone)
        qputenv("TZ", before);
    else
        qunsetenv("TZ");
    // Makes the C library take up the restored zone, so that later tests do not run in the last
    // one used here.
    tzset();
}

TEST(LogFile, LevelCaptions)
{
    const char* captions[] = {"Debug", "Info", "Success", "Warning", "Failure"};
    for (int level = 0; level < 5; ++level)
        EXPECT_EQ(QVLog::LevelCaption(level, "en_US"), captions[level]);
    // The levels run from 0 to 4; a number on either side of that range gives an empty caption and
    // no read outside a table.
    EXPECT_EQ(QVLog::LevelCaption(-1, "en_US"), "");
    EXPECT_EQ(QVLog::LevelCaption(5, "en_US"), "");
}
