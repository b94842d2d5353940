#pragma once
// The program's log: every entry goes to the log window's list (newest first,
// coloured by level), to this run's log file and to the system log.
//
// LogWindow::Log may be called from any thread. Entries are handed to the
// main thread and handled there one at a time, in the order of the calls.
// After Close() (end of the run) entries go to the system log only.
#include "QVLog.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QPushButton;
class QTreeView;

// The entries of the log list, newest first.
class LogListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit LogListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void Prepend(const QVLog& entry);
    const QVLog& Entry(int row) const;

private:
    std::vector<QVLog> mEntries; // oldest first
    QStringList mHeaders;
};

class LogWindow : public QWidget {
    Q_OBJECT
public:
    // The one logging call. `flag` is accepted for compatibility and ignored.
    static void Log(const QString& message, const QString& device, const QString& deviceID,
                    QVLog::LogLevel level, bool flag = false);

    // The single window, created (with the run's log file) on first use.
    // nullptr after Close(), or when the process has no QApplication (then
    // the log file and the system log still work). Main thread.
    static LogWindow* Instance();

    // Closes this run's log file for reading it back / opens it again for
    // appending. Main thread.
    static void StopLogging();
    static void ContinueLogging();
    static bool Stopped();
    // This run's log file ("" before it was made or when making it failed).
    static QString LogFile();

    // The end of the run: logs the closing entries, stores the window's
    // frame, closes the file and the window. Later entries reach the system
    // log only. Main thread.
    static void Close();

    // The text colour of a level in the light or dark appearance.
    static QColor LevelColor(qint64 level, bool dark);
    // Tells whether the dark appearance is in effect (asked at each repaint).
    static void SetDarkModeProvider(std::function<bool()> isDark);
    static bool IsDark();

    // Tests: when set, entries go to `capture` (on the main thread, in order)
    // and nowhere else. Pass nullptr to end capturing.
    using Capture = std::function<void(const QVLog&)>;
    static void SetCapture(Capture capture);
    // Tests: drops the window, the file and any pending entries and allows
    // a fresh start (also after Close()).
    static void Reset();
    // Handles entries queued from other threads now (main thread).
    static void Flush();

    QTreeView* LogList() const { return mLogList; }
    QPushButton* OpenLog() const { return mOpenLog; }
    LogListModel* Model() const { return mModel; }

    ~LogWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit LogWindow(LogListModel* model);
    void OpenLog_Pressed();
    void storeFrame();

    QTreeView* mLogList = nullptr;
    QPushButton* mOpenLog = nullptr;
    LogListModel* mModel = nullptr;
};
