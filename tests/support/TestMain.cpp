// Shared main() of every test executable: a private data/runtime/temp root for
// the whole process (so no test reaches the user's real folders or session
// bus, even one that logs without a fixture), one QApplication (offscreen,
// whatever display the shell has, unless the binary is one of those that run
// under Xvfb: see OnDisplay.cpp), then GoogleTest. Qt's warnings of an
// object used across threads fail the test during which they come, and the
// run when they come outside any test.
#include "CrossThreadWarnings.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

namespace {

QtMessageHandler gQtHandler = nullptr;
std::mutex gStrayMutex;
QStringList gStrayWarnings;

// Qt's handler still prints every message; the cross-thread ones fail the
// running test (from any thread: GoogleTest's assertions are thread-safe),
// or are kept for the end of the run.
void failOnCrossThreadWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (gQtHandler)
        gQtHandler(type, context, message);
    if (!vtest::isCrossThreadWarning(message))
        return;
    if (testing::UnitTest::GetInstance()->current_test_info()) {
        ADD_FAILURE() << "Qt warned of an object used across threads: " << message.toStdString();
        return;
    }
    const std::lock_guard lock(gStrayMutex);
    gStrayWarnings << message;
}

} // namespace

int main(int argc, char** argv)
{
    // The pixel probes and screenshots are made for the offscreen screen: a
    // suite started from a desktop session must not draw on the desktop's.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("VOREL_TEST_SOURCE_DIR"))
        qputenv("VOREL_TEST_SOURCE_DIR", VOREL_TEST_SOURCE_DIR);

    QTemporaryDir root(QDir::tempPath() + "/vorel-test-XXXXXX");
    if (!root.isValid())
        return 2;
    for (const char* sub : {"data", "runtime", "tmp"})
        QDir(root.path()).mkpath(sub);
    QFile::setPermissions(root.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", root.filePath("runtime").toLocal8Bit());
    qputenv("TMPDIR", root.filePath("tmp").toLocal8Bit());
    // The session bus at its usual place in the private runtime folder, where
    // there is none: the first window shown on X asks for it (Qt's
    // accessibility bridge), and a process without an address would have
    // D-Bus start one by forking. That fork happens while the web engine's
    // threads run, and a sanitizer build's child can stop forever on an
    // allocator lock one of them held, leaving the window's show() waiting.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.filePath("runtime/bus").toLocal8Bit());

    gQtHandler = qInstallMessageHandler(failOnCrossThreadWarnings);
    testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName("com.morv");
        QCoreApplication::setApplicationName("kivVorel-tests");
        result = RUN_ALL_TESTS();
    }
    // Between the tests, and while the application object went with what
    // it still held.
    const std::lock_guard lock(gStrayMutex);
    for (const QString& message : std::as_const(gStrayWarnings))
        std::fprintf(stderr, "Qt warned of an object used across threads outside a test: %s\n", qPrintable(message));
    return gStrayWarnings.isEmpty() ? result : 1;
}
