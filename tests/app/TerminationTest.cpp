// The termination signal to a running kivVorel against the simulated device:
// the closing steps run (the frame is stored, the device worker ends) and
// the program ends with status 0.
#include "ClosedPort.h"
#include "TempDataDir.h"
#include "tools/vorel-sim/VorelSimulator.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether a log file of the data folder holds that text.
bool logged(const QString& folder, const QByteArray& text)
{
    QDirIterator it(folder, {"kiv vorel Log *.csv"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (readFile(it.next()).contains(text))
            return true;
    return false;
}

TEST(Termination, SigtermStoresTheFrameEndsTheWorkerAndExitsCleanly)
{
    vtest::TempDataDir temp;
    VorelSimulator sim;
    QString error;
    ASSERT_TRUE(sim.start(&error)) << error.toStdString();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VOREL_SIM_PORT", sim.portPath());
    // The opening's news request and update check meet a port that refuses at once.
    env.insert("VOREL_SERVICE_URL", QStringLiteral("https://127.0.0.1:%1").arg(vtest::closedPort()));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VOREL_KIVVOREL), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));

    // The main window has opened once its controls start (after the
    // disclaimer, which waits for the user).
    const QString prefs = QDir(temp.appDataPath()).filePath("vorelPrefs");
    QElapsedTimer waited;
    waited.start();
    while (!logged(temp.appDataPath(), "Calling RenderIcons") && waited.elapsed() < 30000)
        QThread::msleep(20);
    ASSERT_TRUE(logged(temp.appDataPath(), "Calling RenderIcons")) << "the program did not open";
    ASSERT_FALSE(readFile(prefs).contains("MainWinFrame"));

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QByteArray stored = readFile(prefs);
    for (const char* key : {"MainWinFrame", "\"x\"", "\"y\"", "\"w\"", "\"h\""})
        EXPECT_TRUE(stored.contains(key)) << key << "\n" << stored.toStdString();
}

} // namespace
