// Shared main() of every test executable: one QApplication for the whole
// process (offscreen unless the test runs under Xvfb), then GoogleTest.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("com.morv");
    QCoreApplication::setApplicationName("kivVorel-tests");
    return RUN_ALL_TESTS();
}
