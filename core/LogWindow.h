#pragma once
// The program's log: every entry goes to the log window's list (newest first,
// coloured by level), to this run's log file and to the system log.
//
// LogWindow::Log may be called from any thread. Entries are handed to the
// main thread and handled there one at a time, in the order of the calls.
// After Close() (end of the run) entries go to the system log only.
//
// The window that shows the list belongs to the windows' layer: it installs
// a maker for it when the user interface starts (SetViewMaker), and the log
// makes the view on the main thread at its first use. Without a maker (tools,
// tests of the lower layers) the list, the file and the system log still work.
#include "core/QVLog.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QRect>
#include <QString>
#include <functional>
#include <vector>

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

// The window showing the log list, as the log drives it.
class LogView {
public:
    virtual ~LogView();
    // The name of this run's log file, shown as the window's title.
    virtual void ShowFileName(const QString& name) = 0;
    // Places the window at a frame stored by an earlier run.
    virtual void ApplyFrame(const QRect& frame) = 0;
    // The window's frame now.
    virtual QRect Frame() const = 0;
    // The end of the run (or a reset): the window closes and goes away.
    virtual void CloseForRun() = 0;
};

class LogWindow {
public:
    // The one logging call. `flag` is accepted for compatibility and ignored.
    static void Log(const QString& message, const QString& device, const QString& deviceID,
                    QVLog::LogLevel level, bool flag = false);

    // Makes the window of the log list, given the list's model (main thread).
    using ViewMaker = std::function<LogView*(LogListModel* model)>;
    static void SetViewMaker(ViewMaker maker);
    // The log's window, opening the log (and the run's log file) on first
    // use. nullptr after Close(), without a view maker, or off the main
    // thread. Main thread.
    static LogView* View();
    // Opens the log (the list and the run's log file) without its window,
    // which the next View() makes. Main thread.
    static void OpenWithoutWindow();
    // The entries of the list (nullptr before the first use and after Close()).
    static LogListModel* Model();
    // A view going away tells the log so (from its destructor).
    static void DetachView(LogView* view);
    // Stores a frame of the window for the next run.
    static void StoreFrame(const QRect& frame);
    // What the closing entries count as the program's objects (0 without).
    static void SetObjectCounter(std::function<qint64()> counter);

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
    // a fresh start (also after Close()). The view maker stays.
    static void Reset();
    // Handles entries queued from other threads now (main thread).
    static void Flush();
};
