/*
 * Carries each entry from the caller to the list, the file and the system log through one shared
 * Logger. Log() puts the entry in a queue; on the main thread it drains the queue at once,
 * elsewhere it posts a drain to the main thread. drain() passes entries singly to handle(), which
 * opens the log at first use and then delivers. Exceptions on that path end in reportFailure(), so
 * logging goes on with what still works. Close() must log its last entries before it sets closed,
 * because from then on the queue is bypassed.
 */
#include "core/LogWindow.h"

#include "base/LogSink.h"
#include "core/AppProperties.h"
#include "CoreConfig.h"
#include "core/DazurevoSettings.h"
#include "core/ExtensionModule.h"
#include "core/LocalizedStrings.h"
#include "core/MainThread.h"
#include "core/LogFile.h"
#include "core/UserNotice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QThread>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <utility>
#include <paths.h>
#include <syslog.h>
#include <unistd.h>

namespace {

struct Logger {
    // Shared between threads.
    std::mutex queueMutex;
    // Guarded by queueMutex, as is scheduled. The oldest entry is at the front.
    std::deque<QVLog> queue;
    // True while a posted drain is waiting, so a burst of 100 entries from workers costs one
    // event, not 100.
    bool scheduled = false;
    // Atomic because Log() reads it on the calling thread without taking queueMutex.
    std::atomic<bool> closed{false};

    // Main thread only.
    bool open = false;
    // Set while drain() loops, so a Log() call made inside handle() only queues its entry and does
    // not start a nested loop.
    bool draining = false;
    bool inFailure = false;
    bool frameReady = false; // the file opened, so a stored frame may be applied
    bool windowLater = false; // opened without its window: the next View() makes it
    std::unique_ptr<LogListModel> model;
    LogView* view = nullptr;
    LogWindow::ViewMaker viewMaker;
    std::function<qint64()> objectCounter;
    QString logFile;
    std::unique_ptr<QFile> stream;
    bool stopped = false;
    LogWindow::Capture capture;
    std::function<bool()> darkProvider;
};

Logger& logger()
{
    // Built at the first call, so a log line from another file's static initialiser already finds
    // it.
    static Logger l;
    return l;
}

// Where no system logger listens (a container, a minimal session), the C
// library would try to connect again for every line; its socket is looked for
// at most once a second instead.
bool systemLoggerListens()
{
    static std::atomic<qint64> checkedAt{std::numeric_limits<qint64>::min()};
    static std::atomic<bool> listens{true};
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    const qint64 last = checkedAt.load(std::memory_order_relaxed);
    // The minimum value means "not checked yet". It is tested on its own first, since subtracting
    // it from now would overflow. With a last check at 5000 ms, 5999 reuses the answer and 6000
    // looks again.
    if (last == std::numeric_limits<qint64>::min() || now - last >= 1000) {
        checkedAt.store(now, std::memory_order_relaxed);
        listens.store(::access(_PATH_LOG, F_OK) == 0, std::memory_order_relaxed);
    }
    return listens.load(std::memory_order_relaxed);
}

void systemLog(const QVLog& entry, const QString& localeId)
{
    if (!systemLoggerListens())
        return;
    static std::once_flag opened;
    // After Close() this can run on several threads at once, hence call_once. openlog() keeps the
    // pointer to the name, so the name has to stay alive; a literal does.
    std::call_once(opened, [] { openlog("kivVorel", LOG_PID, LOG_USER); });
    int priority = LOG_INFO;
    switch (entry.Level) {
    case QVLog::Debug:
        priority = LOG_DEBUG;
        break;
    case QVLog::Success:
        priority = LOG_NOTICE;
        break;
    case QVLog::Warning:
        priority = LOG_WARNING;
        break;
    case QVLog::Failure:
        priority = LOG_ERR;
        break;
    default:
        break;
    }
    // The text is passed as an argument, not as the format, so a percent sign in a message is
    // printed as it is.
    syslog(priority, "%s", LogFile::SystemLogLine(entry, localeId).toUtf8().constData());
}

void handle(const QVLog& entry);

// A failure of the log itself becomes one Failure entry; a failure while
// logging that entry is dropped, so it can never repeat without end.
void reportFailure(const std::exception& error, const QString& where)
{
    Logger& L = logger();
    if (L.inFailure)
        return;
    const auto* own = dynamic_cast<const LogFileException*>(&error);
    const QString type = ExtensionModule::Type(error);
    QString text = LocalizedStrings::ktit_exception(QString());
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%d"), type);
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%n"), QString::number(own ? own->ErrorNumber : 0));
    // "%d" is filled twice, first with the type and now with the place, so the order of these
    // calls matters.
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%d"), where);
    text += QStringLiteral(": ") + QString::fromUtf8(error.what());
    L.inFailure = true;
    // Calls handle() directly instead of queueing, so the Failure entry comes ahead of entries
    // still waiting. inFailure is already set, which stops a second failure from coming back here.
    handle(QVLog(text, where, type, QVLog::Failure));
    L.inFailure = false;
}

// The first failure to open or write the log file in a run is told to the
// user; the run goes on without a file.
void tellUser(const QString& path, const QString& reason)
{
    UserNotice::TellOnce(UserNotice::Subject::LogFile,
                         UserNotice::PathAndReason(&LocalizedStrings::ktxt_LogNotWritten, path, reason));
}

void writeLine(const QString& line)
{
    Logger& L = logger();
    const QByteArray bytes = line.toUtf8();
    // The count is in UTF-8 bytes, not characters: "é" is one QChar but two bytes. Flushing each
    // line hands it to the system before the next entry is handled.
    if (L.stream->write(bytes) != bytes.size() || !L.stream->flush()) {
        // No further line is tried: the run goes on without the file.
        const QString reason = L.stream->errorString();
        const int number = int(L.stream->error());
        // The reason and number are copied before this, as they go with the stream. With the
        // stream gone, the Failure entry that follows the throw skips the file and cannot fail
        // here again.
        L.stream.reset();
        tellUser(L.logFile, reason);
        throw LogFileException(reason, number);
    }
}

void openLogFile()
{
    Logger& L = logger();
    const QString locale = AppProperties::UserLocale();
    const QString folder = LogFile::Folder(AppProperties::DataFolder(), locale);
    if (const QString reason = UserNotice::CreateFolderPath(folder); !reason.isEmpty()) {
        tellUser(folder, reason);
        throw LogFileException(QStringLiteral("Could not create the log folder ") + folder + QStringLiteral(": ") +
                                   reason,
                               -1);
    }
    // The names are kept until the new file has its header, so the warnings about them land below
    // it.
    const QStringList notRemoved = LogFile::RemoveOldFiles(folder);
    const QString name = LogFile::FileName(QDateTime::currentDateTime());
    L.logFile = QDir(folder).filePath(name);
    // A view made by ensureOpen() exists before the file has a name and gets its title here; one
    // made later gets it in makeView().
    if (L.view)
        L.view->ShowFileName(name);
    auto file = std::make_unique<QFile>(L.logFile);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        tellUser(L.logFile, file->errorString());
        throw LogFileException(file->errorString(), int(file->error()));
    }
    // Must come before the header, because writeLine() writes through L.stream.
    L.stream = std::move(file);
    writeLine(LogFile::HeaderLine(locale));
    for (const QString& old : notRemoved)
        LogWindow::Log(QStringLiteral("Could not remove the old log file \"") + old + QStringLiteral("\""),
                       QStringLiteral("LogWindow"), QStringLiteral("LogWindow.Opening"), QVLog::Warning);
}


void ensureOpen();

void handle(const QVLog& entry)
{
    Logger& L = logger();
    if (L.closed) {
        systemLog(entry, AppProperties::UserLocale());
        return;
    }
    // Tested before ensureOpen(), so capturing creates neither the list nor a file.
    if (L.capture) {
        L.capture(entry);
        return;
    }
    // Tells the catch block whether the system log is still owed this entry. If ensureOpen()
    // throws, the entry is sent from there; if writeLine() throws, it has gone out already and is
    // not repeated.
    bool toSystemLog = true;
    try {
        ensureOpen();
        const QString locale = AppProperties::UserLocale();
        systemLog(entry, locale);
        toSystemLog = false;
        // The list comes before the file, so an entry whose file write fails is still shown.
        L.model->Prepend(entry);
        if (!L.stopped && L.stream)
            writeLine(LogFile::EntryLine(entry, locale));
    } catch (const std::exception& error) {
        if (toSystemLog)
            systemLog(entry, QString());
        reportFailure(error, QStringLiteral("LogWindow.Log"));
    }
}

void drain()
{
    Logger& L = logger();
    if (L.draining)
        return; // the running loop below picks the new entries up
    L.draining = true;
    for (;;) {
        std::unique_lock<std::mutex> lock(L.queueMutex);
        if (L.queue.empty())
            break;
        QVLog entry = std::move(L.queue.front());
        L.queue.pop_front();
        // Unlocked before handling, because handle() can lead back to Log(), which takes the same
        // non-recursive mutex and would deadlock.
        lock.unlock();
        handle(entry);
    }
    L.draining = false;
}

} // namespace

// ---------------------------------------------------------------- the list

LogListModel::LogListModel(QObject* parent) : QAbstractTableModel(parent)
{
    // The captions are read once, so a changed locale reaches them only in a new model, whereas
    // data() asks for the locale each time it formats a date.
    const QString locale = AppProperties::UserLocale();
    mHeaders = {LocalizedStrings::kcap_Date(locale), LocalizedStrings::kcap_Device(locale),
                LocalizedStrings::kcap_DeviceID(locale), LocalizedStrings::kcap_Event(locale)};
}

int LogListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(mEntries.size());
}

int LogListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 4;
}

const QVLog& LogListModel::Entry(int row) const
{
    // Rows run against the storage order: with three entries, row 0 is index 2 and row 2 is index
    // 0. A row out of range makes at() throw. The reference lasts only until the next Prepend(),
    // which may reallocate the vector.
    return mEntries.at(mEntries.size() - 1 - size_t(row));
}

QVariant LogListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const QVLog& entry = Entry(index.row());
    if (role == Qt::ForegroundRole)
        return LogWindow::LevelColor(entry.Level, LogWindow::IsDark());
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return LogFile::DateTimeText(entry.CreationDate, AppProperties::UserLocale().locale());
    case 1:
        return entry.Device;
    case 2:
        return entry.DeviceID;
    case 3:
        return entry.TextValue;
    default:
        return QVariant();
    }
}

QVariant LogListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < mHeaders.size())
        return mHeaders.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void LogListModel::Prepend(const QVLog& entry)
{
    // Views are told of a new row 0 although the entry goes to the end of the vector; Entry()
    // turns the order round, so no stored entry has to move.
    beginInsertRows(QModelIndex(), 0, 0);
    mEntries.push_back(entry);
    endInsertRows();
}

// ---------------------------------------------------------------- the view

namespace {

// Main thread only: the view is a window.
void makeView()
{
    Logger& L = logger();
    // Does nothing when a view exists or a condition is not met, so callers may call it freely.
    if (L.view || L.windowLater || !L.viewMaker || !L.model || L.closed || !IsMainThread())
        return;
    L.view = L.viewMaker(L.model.get());
    if (L.view && !L.logFile.isEmpty())
        L.view->ShowFileName(QFileInfo(L.logFile).fileName());
}

// The stored frame, applied as stored.
void applyStoredFrame()
{
    Logger& L = logger();
    if (!L.view || !L.frameReady)
        return;
    DazurevoSettings& prefs = AppProperties::Prefs();
    // StoreFrame() sets this key along with the four numbers; without it the view keeps its own
    // placement.
    if (!prefs.HasKey(Pref::LogWinFrame))
        return;
    const int x = int(prefs.Get(Pref::LogWinX));
    const int y = int(prefs.Get(Pref::LogWinY));
    const int w = int(prefs.Get(Pref::LogWinW));
    const int h = int(prefs.Get(Pref::LogWinH));
    L.view->ApplyFrame(QRect(x, y, w, h));
}

void ensureOpen()
{
    Logger& L = logger();
    if (L.open)
        return;
    // Set before the work starts, so an entry handled during opening returns at the check above
    // instead of opening again. It stays set after a failure, so the file is not tried again for
    // each entry.
    L.open = true;
    // Has to exist before makeView(), which hands it to the view maker.
    L.model = std::make_unique<LogListModel>();
    makeView();
    try {
        openLogFile();
        L.frameReady = true;
        applyStoredFrame();
    } catch (const std::exception& error) {
        reportFailure(error, QStringLiteral("LogWindow.Opening"));
    }
}

// Takes the view away from the log and closes it.
void closeView()
{
    Logger& L = logger();
    // The pointer is cleared before the call, so a DetachView() from the closing view finds
    // nothing left to clear.
    if (LogView* view = std::exchange(L.view, nullptr))
        view->CloseForRun();
}

} // namespace

LogView::~LogView() = default;

void LogWindow::SetViewMaker(ViewMaker maker)
{
    logger().viewMaker = std::move(maker);
}

LogView* LogWindow::View()
{
    Logger& L = logger();
    if (L.closed || !IsMainThread())
        return nullptr;
    L.windowLater = false;
    if (!L.open) {
        ensureOpen();
        drain(); // entries the opening produced
        return L.view;
    }
    // Reached when the log was opened without its window or the earlier view has detached itself.
    if (!L.view) {
        makeView();
        try {
            applyStoredFrame();
        } catch (const std::exception& error) {
            reportFailure(error, QStringLiteral("LogWindow.Opening"));
        }
    }
    return L.view;
}

void LogWindow::OpenWithoutWindow()
{
    Logger& L = logger();
    if (L.open || L.closed || !IsMainThread())
        return;
    // Must be set before ensureOpen(), whose makeView() would otherwise create the window.
    L.windowLater = true;
    ensureOpen();
    drain(); // entries the opening produced
}

LogListModel* LogWindow::Model()
{
    return logger().model.get();
}

void LogWindow::DetachView(LogView* view)
{
    Logger& L = logger();
    // The comparison keeps a late call from an old view from dropping a newer one.
    if (L.view == view)
        L.view = nullptr;
}

void LogWindow::StoreFrame(const QRect& frame)
{
    DazurevoSettings& prefs = AppProperties::Prefs();
    prefs.Set(Pref::LogWinX, frame.x());
    prefs.Set(Pref::LogWinY, frame.y());
    prefs.Set(Pref::LogWinW, frame.width());
    prefs.Set(Pref::LogWinH, frame.height());
    prefs.Set(Pref::LogWinFrame, true);
}

void LogWindow::SetObjectCounter(std::function<qint64()> counter)
{
    logger().objectCounter = std::move(counter);
}

namespace {
// The platform layer's log lines join the log wherever the log is linked in.
const bool platformLinesJoinTheLog = [] {
    // The level is carried over by its number, so the values of LogSink::Level have to match those
    // of QVLog::LogLevel.
    LogSink::Install([](const QString& message, const QString& origin, const QString& location, LogSink::Level level) {
        LogWindow::Log(message, origin, location, QVLog::LogLevel(qint64(level)));
    });
    return true;
}();
} // namespace

void LogWindow::Log(const QString& message, const QString& device, const QString& deviceID, QVLog::LogLevel level,
                    bool)
{
    Logger& L = logger();
    QVLog entry(message, device, deviceID, level);
    if (L.closed.load()) {
        systemLog(entry, AppProperties::UserLocale());
        return;
    }
    const bool main = IsMainThread();
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(L.queueMutex);
        L.queue.push_back(std::move(entry));
        if (!main && !L.scheduled) {
            L.scheduled = true;
            post = true;
        }
    }
    // This also handles entries that workers queued earlier, which keeps the order of the calls.
    // Their posted drain then finds an empty queue and ends.
    if (main) {
        drain();
    } else if (post) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                {
                    std::lock_guard<std::mutex> lock(logger().queueMutex);
                    // Cleared before draining: an entry that arrives while the loop is finishing
                    // posts a new drain and is not left behind.
                    logger().scheduled = false;
                }
                drain();
            },
            Qt::QueuedConnection);
    }
}

void LogWindow::Flush()
{
    {
        std::lock_guard<std::mutex> lock(logger().queueMutex);
        logger().scheduled = false;
    }
    drain();
}

void LogWindow::StopLogging()
{
    Logger& L = logger();
    if (!L.stream)
        return;
    L.stream->close();
    L.stream.reset();
    // Until ContinueLogging(), entries still reach the list and the system log, but they are not
    // added to the file afterwards.
    L.stopped = true;
}

void LogWindow::ContinueLogging()
{
    Logger& L = logger();
    if (L.logFile.isEmpty())
        return;
    auto file = std::make_unique<QFile>(L.logFile);
    // Append keeps the lines already written, where openLogFile() truncates. On failure the caller
    // gets the exception and the log stays stopped.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        throw LogFileException(file->errorString(), int(file->error()));
    L.stream = std::move(file);
    L.stopped = false;
}

bool LogWindow::Stopped()
{
    return logger().stopped;
}

QString LogWindow::LogFile()
{
    return logger().logFile;
}

void LogWindow::Close()
{
    Logger& L = logger();
    if (L.closed)
        return;
    // A log that was never opened gets no closing entries, so ending the run does not create a
    // file just for them.
    if (L.open) {
        try {
            const QString version = QCoreApplication::applicationVersion().isEmpty()
                                        ? QStringLiteral(VOREL_APP_VERSION)
                                        : QCoreApplication::applicationVersion();
            Log(QStringLiteral("App Shutdown"), QStringLiteral("LogWindow"), version, QVLog::Debug);
            const struct mallinfo2 memory = mallinfo2();
            // Bytes become whole mebibytes with the fraction cut off: 52953088 bytes are 50.5 and
            // are logged as 50.
            const qint64 mebibytes = qint64(double(memory.uordblks) / 1024.0 / 1024.0);
            Log(QString::number(mebibytes) + QStringLiteral(" MB"), QStringLiteral("App"), QStringLiteral("Used RAM"),
                QVLog::Debug);
            const qint64 objects = L.objectCounter ? L.objectCounter() : 0;
            Log(QString::number(objects), QStringLiteral("App"), QStringLiteral("Objects"), QVLog::Debug);
            Flush();
            if (L.view)
                StoreFrame(L.view->Frame());
        } catch (...) {
            // closing goes on regardless
        }
    }
    // Set before anything is released, so later entries no longer reach the file or the list. The
    // view goes before the model it displays.
    L.closed = true;
    L.stream.reset();
    closeView();
    L.model.reset();
}

void LogWindow::Reset()
{
    Logger& L = logger();
    {
        std::lock_guard<std::mutex> lock(L.queueMutex);
        L.queue.clear();
        L.scheduled = false;
    }
    closeView();
    L.model.reset();
    L.stream.reset();
    L.logFile.clear();
    L.stopped = false;
    L.open = false;
    L.frameReady = false;
    L.windowLater = false;
    L.inFailure = false;
    // Cleared last: after a Close(), entries keep going to the system log until the rest of the
    // state is fresh.
    L.closed = false;
}

void LogWindow::SetCapture(Capture capture)
{
    logger().capture = std::move(capture);
}

QColor LogWindow::LevelColor(qint64 level, bool dark)
{
    switch (level) {
    case QVLog::Debug:
        return dark ? QColor(0xAA, 0xAA, 0xAA) : QColor(0x55, 0x55, 0x55);
    case QVLog::Info:
        return dark ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x00, 0x00, 0x00);
    case QVLog::Success:
        return dark ? QColor(0x00, 0xFF, 0x00) : QColor(0x3C, 0xB3, 0x71);
    case QVLog::Warning:
        return dark ? QColor(0xFF, 0x8C, 0x00) : QColor(0xFF, 0xA5, 0x00);
    case QVLog::Failure:
        return dark ? QColor(0xFF, 0x00, 0x00) : QColor(0xDC, 0x14, 0x3C);
    default:
        return QColor(0x00, 0x00, 0x00);
    }
}

void LogWindow::SetDarkModeProvider(std::function<bool()> isDark)
{
    logger().darkProvider = std::move(isDark);
}

bool LogWindow::IsDark()
{
    const auto& provider = logger().darkProvider;
    if (provider)
        return provider();
    // Without a provider the window colour decides. Lightness runs from 0 to 255, so 50 counts as
    // dark and 240 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}
