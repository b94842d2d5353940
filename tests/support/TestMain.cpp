// Shared main() of every test executable: a private data/runtime/temp root for
// the whole process (so no test reaches the user's real folders or session
// bus, even one that logs without a fixture), one QApplication (offscreen
// unless the test runs under Xvfb), then GoogleTest.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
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

    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("com.morv");
    QCoreApplication::setApplicationName("kivVorel-tests");
    return RUN_ALL_TESTS();
}
