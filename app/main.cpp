// kivVorel: the application object does everything; main() starts a first
// start's copy of the library and runs it.
#include "app/App.h"
#include "library/LibraryDatabase.h"

#include <QByteArray>

#include <cstdio>

int main(int argc, char** argv)
{
    // The windows place themselves (frames, dialogs over their parent), which
    // Wayland does not allow a client: run through X11 (XWayland there)
    // unless the platform is chosen explicitly.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
    try {
        // A first start's copy of the library is written while the
        // application and its windows are made.
        LibraryDatabase::CopySeedInBackground();
        App app(argc, argv);
        const int status = app.exec();
        app.Close();
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kivVorel: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "kivVorel: unknown failure\n");
    }
    return 1;
}
