// kivVorel: the application object does everything; main() only runs it.
#include "App.h"

#include <cstdio>

int main(int argc, char** argv)
{
    try {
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
