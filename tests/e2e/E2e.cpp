/*
 * Waiting here is mostly polling: eventually() tests a predicate, runs the Qt event loop briefly
 * and tests again. Child turns a process's output into whole lines; Simulator and Fake build a
 * command exchange on it by noting the line count, sending text and searching from there for the
 * closing answer. Program starts the tested binary and picks its windows by process id and size.
 * Session supplies the folders and environment for these processes and reads logs, preferences and
 * library back from disk. Simulator, Fake and Program keep a reference to their Session, so it
 * must outlive them.
 */
#include "E2e.h"

#include "CrossThreadWarnings.h"
#include "E2eConfig.h"
#include "library/SQLConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QXmlStreamReader>

#include <cstdio>
#include <unistd.h>

namespace e2e {

namespace {
// How long a shown window may take to be painted.
constexpr Bound kPaintBound = 5000;
} // namespace

QString prefix()
{
    return QString::fromUtf8(e2econfig::kPrefix);
}

QString toolsDir()
{
    return QString::fromUtf8(e2econfig::kToolsDir);
}

QByteArray libraryKeyText()
{
    // Only the part behind the prefix is stored in Base64; its decoded bytes are appended
    // unchanged. The caller gets an array of its own, which librarySelect() overwrites after use.
    return QByteArray("ygi423:") + QByteArray::fromBase64(e2econfig::kDatabaseKeyBase64);
}

// The predicate is tested before the clock, so a condition that already holds succeeds even with a
// bound of 0. The bound is looked at only between two tests: a slow predicate can run past it.
bool eventually(const std::function<bool()>& pred, Bound bound)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > bound)
            return false;
        // QProcess learns of new output and of a process's end through this thread's event loop.
        // With sleeping alone, predicates on a Child would not see either.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The short sleep keeps the loop from using a whole processor while no events arrive.
        QThread::msleep(2);
    }
    return true;
}

// ---------------------------------------------------------------- Child

Child::~Child()
{
    kill();
}

bool Child::start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                  const QString& logFile)
{
    mProcess = std::make_unique<QProcess>();
    mProcess->setProcessEnvironment(env);
    // Without a log file, standard error joins standard output and shows up in lines(). With one,
    // it is appended there, so several runs collect in the same file and lines() holds standard
    // output only.
    if (logFile.isEmpty())
        mProcess->setProcessChannelMode(QProcess::MergedChannels);
    else
        mProcess->setStandardErrorFile(logFile, QIODevice::Append);
    mProcess->start(program, args);
    // True means that the process exists, not that it is ready. Simulator and Fake therefore go on
    // to wait for the line that announces their port or address.
    return mProcess->waitForStarted(10000);
}

bool Child::running() const
{
    return mProcess && mProcess->state() != QProcess::NotRunning;
}

qint64 Child::pid() const
{
    return mProcess ? mProcess->processId() : 0;
}

void Child::send(const QString& line)
{
    if (!mProcess)
        return;
    mProcess->write(line.toUtf8() + '\n');
    // Pushes the bytes out now, for up to 2 seconds, instead of leaving them until the event loop
    // next runs.
    mProcess->waitForBytesWritten(2000);
}

// Moves the output that has arrived into mLines, whole lines only. After "ok\nslo", the line "ok"
// is added and "slo" stays in mPartial until its newline comes. Decoding only complete lines also
// keeps a UTF-8 character split between two reads intact.
void Child::pump()
{
    if (!mProcess)
        return;
    mPartial += mProcess->readAllStandardOutput();
    for (qsizetype end = mPartial.indexOf('\n'); end >= 0; end = mPartial.indexOf('\n')) {
        mLines << QString::fromUtf8(mPartial.left(end));
        mPartial.remove(0, end + 1);
    }
}

QStringList Child::lines()
{
    pump();
    return mLines;
}

qsizetype Child::find(const std::function<bool(const QString&)>& pred, qsizetype from)
{
    // Pumping first lets a caller repeat find() in a wait and see new output each time. Lines are
    // only ever appended, so an index it returned stays valid.
    pump();
    for (qsizetype i = from; i < mLines.size(); ++i)
        if (pred(mLines[i]))
            return i;
    return -1;
}

int Child::waitForExit(Bound bound)
{
    if (!mProcess)
        return -1;
    if (!eventually([this] { return mProcess->state() == QProcess::NotRunning; }, bound))
        return -1;
    // Fetches what the process wrote just before it ended, so that lines() is complete afterwards.
    pump();
    return mProcess->exitStatus() == QProcess::NormalExit ? mProcess->exitCode() : -1;
}

void Child::kill()
{
    if (running()) {
        mProcess->kill();
        // Waits for the end to be noticed, since the destructor destroys the QProcess right after
        // this. running() has already ruled out a missing process.
        mProcess->waitForFinished(5000);
    }
}

// ---------------------------------------------------------------- Simulator

bool Simulator::start(const QStringList& extraArgs)
{
    QStringList args = {"--state", mSession.scratch() + "/vorel-slots.json"};
    args << extraArgs;
    if (!mChild.start(toolsDir() + "/vorel-sim", args, mSession.environment()))
        return false;
    static const QRegularExpression portLine("simulated Vorel on (\\S+)");
    qsizetype at = -1;
    // The predicate stores the index in `at` as it tests it, so after a successful wait `at` names
    // the matching line and no second search is needed.
    if (!mSession.waitFor([&] { return (at = mChild.find([](const QString& l) { return l.contains(portLine); })) >= 0; },
                           10000, "the simulator's port"))
        return false;
    mPort = portLine.match(mChild.lines()[at]).captured(1);
    return true;
}

QStringList Simulator::command(const QString& text)
{
    // Taken before the command goes out: an "ok" left by an earlier command lies below this index
    // and cannot be mistaken for the new answer.
    const qsizetype from = mChild.lines().size();
    mChild.send(text);
    qsizetype at = -1;
    if (!mSession.waitFor([&] { return (at = mChild.find([](const QString& l) { return l == "ok"; }, from)) >= 0; },
                           10000, "the simulator's answer to " + text))
        return {};
    return mChild.lines().mid(from, at - from);
}

QList<Simulator::SlotView> Simulator::slotList()
{
    // One line a slot: "  <slot> used|empty<TAB>name<TAB>dwell<TAB>count<TAB>pages".
    // A slot without pages ends in its tab: the line is not trimmed, and
    // each view goes to the place its slot number names.
    static const QRegularExpression head(R"(^\s*(\d+) (used|empty)$)");
    QList<SlotView> out;
    for (const QString& line : command("slots")) {
        // split() keeps empty parts and returns at least one, so fields[0] exists even for an
        // empty line, before the count is checked.
        const QStringList fields = line.split('\t');
        const auto m = head.match(fields[0]);
        if (fields.size() != 5 || !m.hasMatch())
            continue;
        const int slot = m.captured(1).toInt();
        // Slot numbers begin at 1; a 0, which toInt() also gives for a number too large, would
        // index in front of the list.
        if (slot < 1)
            continue;
        // The list grows to the highest slot seen, and slots without a line keep the default view.
        // Lines for slots 1 and 3 alone give three entries, the middle one marked empty.
        if (out.size() < slot)
            out.resize(slot);
        SlotView& v = out[slot - 1];
        v.empty = m.captured(2) == "empty";
        v.name = fields[1];
        v.dwell = fields[2].toInt();
        v.count = fields[3].toInt();
        v.pages = fields[4];
    }
    return out;
}

void Simulator::unplug()
{
    // Sent directly, not through command(), because the end of the process is the sign of success
    // here and not an "ok".
    mChild.send("unplug");
    mSession.waitFor([&] { return !mChild.running(); }, 10000, "the simulator to end after the unplug");
}

// ---------------------------------------------------------------- Fake

bool Fake::start()
{
    mCa = mSession.scratch() + "/quenta-ca.pem";
    if (!mChild.start(toolsDir() + "/quenta-fake", {"--ca-out", mCa}, mSession.environment()))
        return false;
    // Anchored at both ends, so the export must be the whole line; the captured part is everything
    // after the equals sign.
    static const QRegularExpression urlLine("^export VOREL_SERVICE_URL=(\\S+)$");
    qsizetype at = -1;
    if (!mSession.waitFor([&] { return (at = mChild.find([](const QString& l) { return l.contains(urlLine); })) >= 0; },
                           10000, "the fake service's address"))
        return false;
    mUrl = urlLine.match(mChild.lines()[at]).captured(1);
    return true;
}

bool Fake::command(const QString& text)
{
    const qsizetype from = mChild.lines().size();
    mChild.send(text);
    qsizetype at = -1;
    // An "error: " line ends the wait too, so a refused command fails at once instead of after 10
    // seconds.
    const auto answered = [](const QString& l) { return l == "ok" || l.startsWith("error: "); };
    if (!mSession.waitFor([&] { return (at = mChild.find(answered, from)) >= 0; }, 10000,
                           "the fake service's answer to " + text))
        return false;
    const QString answer = mChild.lines()[at];
    // Records the failure without leaving the test, so the caller still gets false and decides
    // whether to go on.
    EXPECT_EQ(answer, "ok") << text.toStdString();
    return answer == "ok";
}

bool Fake::commandWithFile(const QString& verbAndArgs, const QByteArray& content, const QString& trailing)
{
    // The counter gives each call a new file, such as fake-file-1 and then fake-file-2, so content
    // handed over earlier is not overwritten.
    const QString path = mSession.scratch() + QStringLiteral("/fake-file-%1").arg(++mFiles);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // Closing writes out buffered content, which has to be on disk before the command names the
    // path to another process.
    file.close();
    return command(verbAndArgs + ' ' + path + (trailing.isEmpty() ? QString() : ' ' + trailing));
}

// Counts over all the output lines held, not just those since the last call. A bare action such as
// "news" stands for "/admin/common/news"; text beginning with a slash is used as the path itself.
int Fake::requests(const QString& actionOrPath)
{
    const QString path = actionOrPath.startsWith('/') ? actionOrPath : "/admin/common/" + actionOrPath;
    command("requests"); // every request so far listed
    int n = 0;
    for (const QString& line : mChild.lines()) {
        const QStringList words = line.split(' ');
        if (words.size() >= 2 && (words[0] == "POST" || words[0] == "GET") &&
            words[1].section('?', 0, 0) == path)
            ++n;
    }
    return n;
}

// ---------------------------------------------------------------- Program

bool Program::start(const QStringList& args, const QString& prefixDir)
{
    const QString root = prefixDir.isEmpty() ? prefix() : prefixDir;
    // Must come before the start: a log file the new process had already made would otherwise
    // enter the snapshot and be taken for an old one.
    mSession.newRun();
    return mChild.start(root + "/bin/kivVorel", args, mSession.environment(),
                         mSession.scratch() + "/program-output.txt");
}

// Picks the largest area among the windows of the started process; on a tie the first one stays.
// If even that one is under 800 wide or 680 high, there is no main window yet: a lone 784 x 400
// message window gives nullopt.
std::optional<ScreenWindow> Program::mainWindow()
{
    std::optional<ScreenWindow> best;
    for (const ScreenWindow& w : mSession.x().windows())
        if (w.pid == pid() && (!best || w.frame.width() * w.frame.height() > best->frame.width() * best->frame.height()))
            best = w;
    // The main window is the one with the design size or more.
    if (best && (best->frame.width() < 800 || best->frame.height() < 680))
        return std::nullopt;
    return best;
}

QList<ScreenWindow> Program::otherWindows()
{
    // While there is no main window, nothing is left out and all the program's windows are
    // returned.
    const auto main = mainWindow();
    QList<ScreenWindow> out;
    for (const ScreenWindow& w : mSession.x().windows())
        if (w.pid == pid() && (!main || w.id != main->id))
            out << w;
    return out;
}

std::optional<ScreenWindow> Program::otherWindowOfSize(const QSize& size)
{
    const QList<ScreenWindow> others = otherWindows();
    // Searches from the end because the list has the topmost window last. The size must match
    // exactly.
    for (qsizetype i = others.size() - 1; i >= 0; --i)
        if (others[i].frame.size() == size)
            return others[i];
    return std::nullopt;
}

std::optional<ScreenWindow> Program::messageWindow()
{
    // The message windows are fixed at 784 x 400; their frames carry no title
    // of their own (the desktop shows the application's name).
    return otherWindowOfSize(QSize(784, 400));
}

std::optional<ScreenWindow> Program::progressWindow()
{
    // Fixed at 606 x 212, frameless.
    return otherWindowOfSize(QSize(606, 212));
}

// Only sends the keys, and does nothing while no main window is shown. It does not wait for the
// program to end; process().waitForExit() does that.
void Program::quit()
{
    if (const auto main = mainWindow()) {
        mSession.x().focus(*main);
        mSession.x().key("q", "Control_L");
    }
}

// ---------------------------------------------------------------- Session

namespace {
bool keepFolders()
{
    // An unset variable or a text that is not a number counts as 0, so only the number 1 keeps the
    // folders.
    return qEnvironmentVariableIntValue("VOREL_E2E_KEEP") == 1;
}
} // namespace

// Kept folders go to /tmp itself: the test binary's own temporary root goes
// when it ends.
Session::Session() : mRoot((keepFolders() ? QString("/tmp") : QDir::tempPath()) + "/vorel-e2e-XXXXXX")
{
    // VOREL_E2E_KEEP=1 keeps each test's folders for a look afterwards.
    if (keepFolders()) {
        // QTemporaryDir deletes its folder when destroyed unless told otherwise.
        mRoot.setAutoRemove(false);
        std::printf("e2e: the folders of this test stay in %s\n", qPrintable(mRoot.path()));
    }
    for (const char* sub : {"home", "data", "runtime", "tmp", "scratch"})
        QDir(mRoot.path()).mkpath(sub);
    // The XDG runtime directory is expected to be open to its owner alone (mode 0700), and Qt
    // checks this.
    QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!mX.valid())
        ADD_FAILURE() << "X server: " << mX.error().toStdString();
}

// Every run of the program in this test wrote its standard error into one
// file; Qt's warnings of an object used across threads there fail the test.
Session::~Session()
{
    // No file means that no program was started, and there is nothing to check. The folder still
    // exists here, because mRoot is destroyed only after this body has run.
    QFile output(scratch() + "/program-output.txt");
    if (!output.open(QIODevice::ReadOnly))
        return;
    const QStringList warnings = vtest::crossThreadWarnings(QString::fromUtf8(output.readAll()));
    EXPECT_TRUE(warnings.isEmpty()) << "the program warned of objects used across threads:\n"
                                    << warnings.join('\n').toStdString();
}

// Built afresh on each call, so a changed setting reaches only processes started later. The order
// decides who wins: the system's values, then this session's, then the test's additions, and last
// its removals. A name in both extraEnvironment and removedEnvironment is therefore absent.
QProcessEnvironment Session::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home());
    env.insert("XDG_DATA_HOME", dataHome());
    env.insert("XDG_CONFIG_HOME", home() + "/.config");
    env.insert("XDG_CACHE_HOME", home() + "/.cache");
    env.insert("XDG_RUNTIME_DIR", runtimeDir());
    // No session bus, and no address that would have D-Bus fork to start one
    // while the program's threads run (see the shared test main).
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeDir() + "/bus");
    env.insert("TMPDIR", tmpDir());
    env.insert("QT_QPA_PLATFORM", "xcb");
    // The web engine's sandbox refuses to run as root (containers, CI).
    if (::geteuid() == 0)
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Keeps values set for the test binary itself from reaching the children. This comes before
    // extraEnvironment is applied, so a test can still set one of these names on purpose.
    for (const char* name : {"VOREL_TEST_SOURCE_DIR", "LD_PRELOAD", "VOREL_SIM_PORT", "VOREL_SERVICE_URL",
                             "VOREL_EXTRA_CA_FILE", "VOREL_RESOURCE_DIR"})
        env.remove(name);
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
        env.insert(it.key(), it.value());
    for (const QString& name : removedEnvironment)
        env.remove(name);
    return env;
}

QStringList Session::logFiles() const
{
    QStringList files;
    QDirIterator it(dataFolder(), {"kiv vorel Log *.csv"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Compares the bare names, so the subfolder a log lies in does not affect the order.
    // Modification times play no part.
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).fileName() < QFileInfo(b).fileName();
    });
    return files;
}

namespace {

QList<LogLine> readLog(const QString& path)
{
    QList<LogLine> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // Takes off one outer pair of quotes, then turns doubled quotes into single ones: "say ""hi"""
    // becomes say "hi".
    const auto unquote = [](QString s) {
        if (s.size() >= 2 && s.startsWith('"') && s.endsWith('"'))
            s = s.mid(1, s.size() - 2);
        return s.replace("\"\"", "\"");
    };
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line holds the captions
        const QStringList f = lines[i].split('\t');
        if (f.size() < 5) {
            // A newline at the end of the file leaves an empty string after the split; the
            // isEmpty() test keeps it from lengthening the last message.
            if (!out.isEmpty() && !lines[i].isEmpty())
                out.last().message += '\n' + lines[i]; // a message of several lines
            continue;
        }
        out << LogLine{unquote(f[0]), unquote(f[1]), f[2], f[3], f[4]};
    }
    return out;
}

} // namespace

QStringList Session::logFilesOfThisRun() const
{
    QStringList files = logFiles();
    // A file is dropped only if newRun() saw it and its modification time is still the same. A new
    // file stays, and so does an old one written again. Before the first newRun() the snapshot is
    // empty and all files stay.
    files.removeIf([this](const QString& f) {
        return mLogsBefore.contains(f) && QFileInfo(f).lastModified() == mLogsBefore.value(f);
    });
    return files;
}

// Reads the file again on each call, which is what lets a repeated logHas() notice lines added
// meanwhile. With several files in this run, the last by name is used.
QList<LogLine> Session::log() const
{
    const QStringList files = logFilesOfThisRun();
    return files.isEmpty() ? QList<LogLine>{} : readLog(files.last());
}

bool Session::anyLogHas(const QString& message) const
{
    // Looks through all the files of this run, where logHas() reads just the last one. The whole
    // message must be equal.
    for (const QString& file : logFilesOfThisRun())
        for (const LogLine& l : readLog(file))
            if (l.message == message)
                return true;
    return false;
}

void Session::newRun()
{
    // The snapshot replaces the previous one, so "this run" means since the latest call.
    mLogsBefore.clear();
    for (const QString& f : logFiles())
        mLogsBefore.insert(f, QFileInfo(f).lastModified());
}

bool Session::logHas(const QString& message, const QString& location) const
{
    for (const LogLine& l : log())
        if (l.message == message && (location.isEmpty() || l.location == location))
            return true;
    return false;
}

int Session::logCount(const QString& message, bool prefixOnly) const
{
    int n = 0;
    // Each comparison adds 1 when true and 0 when false.
    for (const LogLine& l : log())
        n += prefixOnly ? l.message.startsWith(message) : l.message == message;
    return n;
}

void Session::writePrefs(const QList<QPair<QString, QString>>& settings)
{
    // A test may write preferences before the program's first start, when this folder does not
    // exist yet.
    QDir().mkpath(dataFolder());
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>\n";
    for (const auto& [name, value] : settings)
        xml += "  <setting namestring=\"" + name.toUtf8() + "\" valuestring=\"" + value.toUtf8() + "\"/>\n";
    xml += "</settings>\n";
    QFile file(prefsFile());
    // Opening with WriteOnly empties the file first: settings from before are replaced, not
    // merged. A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
        ADD_FAILURE() << "cannot write " << prefsFile().toStdString();
}

QHash<QString, QString> Session::prefs() const
{
    QHash<QString, QString> out;
    QFile file(prefsFile());
    if (!file.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("setting"))
            out.insert(xml.attributes().value("namestring").toString(),
                       xml.attributes().value("valuestring").toString());
    }
    // A file that breaks off in the middle gives an empty result, not the settings read up to
    // there, so a caller never works with half a set. If a name occurs twice, the later value
    // stands.
    if (xml.hasError())
        return {};
    return out;
}

std::optional<QStringList> Session::libraryPrograms(const QString& path) const
{
    // Sorted in the query, so that a test can compare the list with an expected one in order.
    return librarySelect("SELECT ProgramName FROM Programs ORDER BY ProgramName", path);
}

QString Session::seedLibrary()
{
    return prefix() + "/share/kivVorel/kivVorel.sqlite";
}

qint64 Session::libraryVersion(const QString& path) const
{
    const auto values = librarySelect("SELECT max(Version) FROM DBVersion", path);
    // -1 is kept for a library that gave no answer; text that is not a number would come out as 0.
    return values && !values->isEmpty() ? values->first().toLongLong() : -1;
}

QByteArray Session::libraryVersionAnswer(qint64 version)
{
    // The adjoining literals form one JSON object. The version goes in as a string, so 42 becomes
    // "db_version":"42".
    return QStringLiteral(R"({"code":200,"message":"success","db_version":"%1","programs":"3,5,8,9",)"
                          R"("categories":"1,2","quick_pack":"","description":"Spring library",)"
                          R"("isLive":true,"isLiveForBeta":false})")
        .arg(version)
        .toUtf8();
}

// An empty list means that the query ran and found no rows; nullopt means a missing file, a
// refused key or an exception. Callers can tell the two apart.
std::optional<QStringList> Session::librarySelect(const QString& sql, const QString& path) const
{
    const QString file = path.isEmpty() ? libraryFile() : path;
    if (!QFileInfo::exists(file))
        return std::nullopt;
    try {
        SQLConnection db;
        db.Connect(file);
        QByteArray key = libraryKeyText();
        // The key has to be set before the first query, because an encrypted database cannot be
        // read without it.
        const int rc = db.SQLiteSetKey(key);
        // Overwritten before rc is examined, so this happens for an accepted and a refused key
        // alike.
        key.fill('\0');
        if (rc != 0)
            return std::nullopt;
        QStringList values;
        auto rows = db.SQLSelectAsRowSet(sql);
        for (; !rows->AfterLastRow(); rows->MoveToNextRow())
            values << rows->ColumnAt(0).StringValue();
        return values;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString Session::nextShotPath(const QString& name)
{
    const QString dir = QString::fromUtf8(e2econfig::kScreenshotDir);
    QDir().mkpath(dir);
    // Null when no test is running; the name then falls back to "e2e".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString base = info ? QStringLiteral("%1.%2").arg(info->test_suite_name(), info->name()) : QString("e2e");
    // The counter keeps two pictures of the same name apart within a test, as in
    // e2e-Suite.Test-1-main.png and e2e-Suite.Test-2-main.png.
    return QStringLiteral("%1/e2e-%2-%3-%4.png").arg(dir, base).arg(++mShots).arg(name);
}

QString Session::screenshot(const QString& name)
{
    const QString path = nextShotPath(name);
    mX.screenshot().save(path);
    return path;
}

bool Session::screenshotPainted(const QString& name, const ScreenWindow& window)
{
    const auto painted = [&](const QImage& picture) {
        // Limits the area to the part on the screen, since pixel() must not be asked for a point
        // outside the image. A window wholly off the screen never counts as painted.
        const QRect area = window.frame.intersected(picture.rect());
        if (area.isEmpty())
            return false;
        const QRgb first = picture.pixel(area.topLeft());
        // Every seventh pixel in both directions is compared with the top left one, and one
        // difference is enough. An area of 100 x 100 takes at most 15 x 15 = 225 samples instead
        // of 10,000.
        for (int y = area.top(); y <= area.bottom(); y += 7)
            for (int x = area.left(); x <= area.right(); x += 7)
                if (picture.pixel(x, y) != first)
                    return true;
        return false;
    };
    // Taken before the wait so that the first poll already has a picture to compare with.
    QImage last = mX.screenshot();
    const bool settled = waitFor(
        [&] {
            const QImage now = mX.screenshot();
            // Compares the whole screen, so a change outside the window also puts off the end of
            // the wait.
            const bool same = now == last;
            last = now;
            return same && painted(now);
        },
        kPaintBound, "the window \"" + window.title + "\" to be painted (" + name + ")");
    // Saves the picture the last poll examined, not a later one, and does so after a timeout as
    // well.
    last.save(nextShotPath(name));
    return settled;
}

void Session::report(const QString& what)
{
    const QList<LogLine> lines = log();
    QStringList tail;
    // The last 25 lines: 40 lines start at 15, while 10 lines would start at -15 and are held at
    // 0. This relies on qsizetype being signed.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 25); i < lines.size(); ++i)
        tail << QStringLiteral("  %1 | %2 | %3 | %4").arg(lines[i].message, lines[i].origin, lines[i].location, lines[i].level);
    QStringList windows;
    for (const ScreenWindow& w : mX.windows())
        windows << QStringLiteral("  \"%1\" pid %2 %3,%4 %5x%6")
                       .arg(w.title)
                       .arg(w.pid)
                       .arg(w.frame.x())
                       .arg(w.frame.y())
                       .arg(w.frame.width())
                       .arg(w.frame.height());
    ADD_FAILURE() << "Gave up waiting for " << what.toStdString() << "\nlog tail:\n"
                  << tail.join('\n').toStdString() << "\nwindows:\n"
                  << windows.join('\n').toStdString() << "\nscreenshot: " << screenshot("timeout").toStdString();
}

// The report is made only once the bound has passed, and it does not end the test. Callers that
// need the condition have to check the result.
bool Session::waitFor(const std::function<bool()>& pred, Bound bound, const QString& what)
{
    if (eventually(pred, bound))
        return true;
    report(what);
    return false;
}

bool Session::waitForLog(const QString& message, Bound bound)
{
    // A matching line already written in this run satisfies the wait at once. To wait for a
    // repeat, poll logCount() instead.
    return waitFor([&] { return logHas(message); }, bound, QStringLiteral("the log line \"%1\"").arg(message));
}

void Session::keyInto(const ScreenWindow& window, const char* keysym)
{
    // A window the program shows meanwhile (a progress window, say) takes
    // the focus: the key goes in once the window holds it.
    waitFor(
        [&] {
            // Focus is requested again on each poll, because another window can take it between
            // two tries and a single request would then be lost.
            mX.focus(window);
            return mX.focusedWindow() == window.id;
        },
        15000, "the input focus on the window");
    mX.key(keysym);
}

} // namespace e2e
