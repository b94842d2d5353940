/* A kill at one instant of the program's own work: with VOREL_KILL_AT_RENAME
 * set, the process is killed with SIGKILL right before it renames a file
 * whose name contains that text (the moment a temporary file is whole and
 * about to take its place). Loaded with LD_PRELOAD into the program under
 * test; every other rename goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void killIfAimedAt(const char* from)
{
    const char* aim = getenv("VOREL_KILL_AT_RENAME");
    if (aim && *aim && from && strstr(from, aim))
        raise(SIGKILL);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int rename(const char* from, const char* to)
{
    killIfAimedAt(from);
    return NEXT(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    killIfAimedAt(from);
    return NEXT(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    killIfAimedAt(from);
    return NEXT(renameat2)(fromDir, from, toDir, to, flags);
}
