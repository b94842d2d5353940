// A stand-in target for the relauncher's tests. It appends "started" to the
// file named by its environment's DUMMY_RECORD, then waits; SIGTERM ends it
// unless DUMMY_IGNORE_TERM is set; such a stubborn one is killed with the
// test that started it. It ends by itself after DUMMY_LIFE seconds.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

int main()
{
    if (std::getenv("DUMMY_IGNORE_TERM")) {
        std::signal(SIGTERM, SIG_IGN);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
    if (const char* record = std::getenv("DUMMY_RECORD")) {
        if (FILE* f = std::fopen(record, "a")) {
            std::fputs("started\n", f);
            std::fclose(f);
        }
    }
    const char* life = std::getenv("DUMMY_LIFE");
    const int seconds = life ? std::atoi(life) : 30;
    for (int i = 0; i < seconds * 10; ++i)
        ::usleep(100000);
    return 0;
}
