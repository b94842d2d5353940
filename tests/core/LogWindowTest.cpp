#include "QtPrinters.h"
#include "AppProperties.h"
#include "DazurevoSettings.h"
#include "LogFile.h"
#include "LogWindow.h"
#include "TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

class LogWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppProperties::Reset();
        LogWindow::Reset();
    }
    void TearDown() override
    {
        LogWindow::Reset();
        AppProperties::Reset();
    }
    QStringList fileLines()
    {
        QFile f(LogWindow::LogFile());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QString all = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(all.endsWith('\n'));
        all.chop(1);
        return all.split('\n');
    }
    vtest::TempDataDir data;
};

} // namespace

TEST_F(LogWindowTest, ListShowsNewestFirstColouredByLevel)
{
    LogWindow::SetDarkModeProvider([] { return false; });
    for (qint64 level : {0, 1, 2, 3, 4, 9})
        LogWindow::Log(QString("message %1").arg(level), "Origin", "Class.Method", QVLog::LogLevel(level));
    LogWindow* window = LogWindow::Instance();
    ASSERT_NE(window, nullptr);
    QAbstractItemModel* model = window->LogList()->model();
    ASSERT_EQ(model->rowCount(), 6);
    const QRgb light[] = {0x555555, 0x000000, 0x3CB371, 0xFFA500, 0xDC143C, 0x000000};
    const qint64 levels[] = {9, 4, 3, 2, 1, 0};
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(model->index(row, 3).data().toString(), QString("message %1").arg(levels[row]));
        EXPECT_EQ(model->index(row, 1).data().toString(), "Origin");
        EXPECT_EQ(model->index(row, 2).data().toString(), "Class.Method");
        EXPECT_EQ(model->index(row, 0).data(Qt::ForegroundRole).value<QColor>().rgb() & 0xFFFFFF,
                  light[levels[row] == 9 ? 5 : levels[row]]);
    }
    LogWindow::SetDarkModeProvider([] { return true; });
    const QRgb dark[] = {0x000000, 0xFF0000, 0xFF8C00, 0x00FF00, 0xE6E6E6, 0xAAAAAA};
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(model->index(row, 3).data(Qt::ForegroundRole).value<QColor>().rgb() & 0xFFFFFF, dark[row]) << row;
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Date");
    EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), "Event");
    LogWindow::SetDarkModeProvider(nullptr);
}

TEST_F(LogWindowTest, FileHasHeaderAndFiveColumns)
{
    LogWindow::Log("hello \"world\"", "App", "App.Open", QVLog::Success);
    LogWindow::Log("odd", "App", "", QVLog::LogLevel(7));
    const QFileInfo file(LogWindow::LogFile());
    EXPECT_EQ(file.absolutePath(), data.appDataPath() + "/Logs");
    EXPECT_TRUE(LogFile::IsLogFileName(file.fileName()));
    EXPECT_EQ(LogWindow::Instance()->windowTitle(), file.fileName());
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Date\tEvent\tDevice\tDevice ID\tStage");
    const QStringList fields = lines[1].split('\t');
    ASSERT_EQ(fields.size(), 5);
    EXPECT_TRUE(QRegularExpression("^\".+\\.\\d{3}\"$").match(fields[0]).hasMatch()) << fields[0].toStdString();
    EXPECT_EQ(fields[1], "\"hello \"\"world\"\"\"");
    EXPECT_EQ(fields[2], "App");
    EXPECT_EQ(fields[3], "App.Open");
    EXPECT_EQ(fields[4], "Success");
    EXPECT_TRUE(lines[2].endsWith("\tApp\t\t")) << "a level outside 0..4 has no caption";
}

TEST_F(LogWindowTest, LogFromOtherThreadsKeepsOrder)
{
    QThread* worker = QThread::create([] {
        for (int i = 0; i < 50; ++i)
            LogWindow::Log(QString::number(i), "Worker", "", QVLog::Debug);
    });
    worker->start();
    worker->wait();
    delete worker;
    LogWindow::Flush();
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 51);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(lines[i + 1].split('\t')[1], QString("\"%1\"").arg(i));
}
