/*
 * Queues notices from any thread and shows them on the main thread. TellOnce() files a notice
 * under the mutex and posts a wake-up to the application object; showPending() then drains the
 * queue in order through the presenter. While there is no application or no presenter the notices
 * stay queued, and SetPresenter() posts a fresh wake-up for them. A notice's text is made when it
 * is shown, so it follows the locale of that moment.
 */
#include "core/UserNotice.h"

#include "core/AppProperties.h"
#include "core/LocalizedStrings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace UserNotice {

namespace {

struct State {
    std::mutex mutex;
    QSet<int> told;          // guarded by mutex
    QList<std::pair<Subject, TextMaker>> pending; // guarded by mutex
    bool scheduled = false;  // guarded by mutex
    Presenter presenter;     // main thread only
};

State& state()
{
    static State s;
    return s;
}

// The notice's title: what the user cannot have.
QString title(Subject subject, const QString& locale)
{
    switch (subject) {
    case Subject::WebPages: return LocalizedStrings::ktit_WebPagesUnavailable(locale);
    case Subject::Pictures: return LocalizedStrings::ktit_PicturesUnavailable(locale);
    default: return LocalizedStrings::ktit_DataFolderProblem(locale);
    }
}

void showPending()
{
    State& s = state();
    for (;;) {
        std::pair<Subject, TextMaker> notice;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            // Cleared under the same lock that looks at the queue: a notice added after this loop
            // returns posts its own wake-up, so none is left behind.
            s.scheduled = false;
            if (!s.presenter || s.pending.isEmpty())
                return;
            notice = s.pending.takeFirst();
        }
        const QString locale = AppProperties::UserLocale().identifier();
        // Called with the mutex released, because the mutex is not recursive: a presenter that
        // itself calls TellOnce() would otherwise deadlock.
        s.presenter(title(notice.first, locale), notice.second(locale));
    }
}

// Hands the pending notices to the presenter once the current event is over.
void schedule()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.scheduled || s.pending.isEmpty())
            return;
        s.scheduled = true;
    }
    // The wake-up carries nothing: the notices wait in the state above.
    QMetaObject::invokeMethod(app, [] { showPending(); }, Qt::QueuedConnection);
}

} // namespace

TextMaker PathAndReason(QString (*text)(const QString& localeId), const QString& path, const QString& reason)
{
    return [text, path, reason](const QString& locale) {
        const QString filled =
            LocalizedStrings::FillFirst(text(locale), QStringLiteral("%d"), QDir::toNativeSeparators(path));
        return LocalizedStrings::FillFirst(filled, QStringLiteral("%d"), reason);
    };
}

void SetPresenter(Presenter presenter)
{
    state().presenter = std::move(presenter);
    if (state().presenter)
        schedule();
}

bool TellOnce(Subject subject, TextMaker text)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.told.contains(int(subject)))
            return false;
        // Marked before the data folder check, so a left-out notice counts as told too: after
        // DataFolder, TellOnce() for LogFile answers false and queues nothing, yet WasTold() is
        // true for it. In the reverse order both are queued.
        s.told.insert(int(subject));
        const bool insideDataFolder = subject == Subject::Preferences || subject == Subject::LogFile;
        if (insideDataFolder && s.told.contains(int(Subject::DataFolder)))
            return false;
        s.pending.append({subject, std::move(text)});
    }
    schedule();
    return true;
}

bool WasTold(Subject subject)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().told.contains(int(subject));
}

QStringList Pending()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    QStringList texts;
    for (const auto& notice : std::as_const(state().pending))
        texts << notice.second(QString());
    return texts;
}

void Reset()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().told.clear();
    state().pending.clear();
    // A wake-up posted earlier may still arrive; it returns on an empty queue, or shows what was
    // queued since.
    state().scheduled = false;
}

QString CreateFolderPath(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    // Works level by level: for "/a/b" it checks "/a", then "/a/b". The root folder alone has no
    // parts and gives "" at once.
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        struct stat st {};
        if (::stat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return QString::fromLocal8Bit(std::strerror(ENOTDIR));
            continue;
        }
        if (errno != ENOENT)
            return QString::fromLocal8Bit(std::strerror(errno));
        // EEXIST is accepted because another process or thread may create the level between stat()
        // and mkdir().
        if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST)
            return QString::fromLocal8Bit(std::strerror(errno));
    }
    return QString();
}

} // namespace UserNotice
