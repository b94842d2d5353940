/* A disk that is full under one folder: with VOREL_E2E_FULL_DIR set, writes
 * to files below that folder fail with ENOSPC (creating, renaming and
 * reading still work, as on a full file system). Loaded with LD_PRELOAD into
 * the program under test; every other file is left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int underFullFolder(int fd)
{
    const char* folder = getenv("VOREL_E2E_FULL_DIR");
    if (!folder || !*folder || fd < 0)
        return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    const size_t len = strlen(folder);
    return strncmp(path, folder, len) == 0 && (path[len] == '/' || path[len] == '\0');
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t count)
{
    if (count > 0 && underFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(write)(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset)
{
    if (count > 0 && underFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(pwrite)(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset)
{
    if (count > 0 && underFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(pwrite64)(fd, buf, count, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt)
{
    if (iovcnt > 0 && underFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(writev)(fd, iov, iovcnt);
}

int ftruncate(int fd, off_t length)
{
    if (length > 0 && underFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(ftruncate)(fd, length);
}

int fallocate(int fd, int mode, off_t offset, off_t len)
{
    if (underFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(fallocate)(fd, mode, offset, len);
}

int posix_fallocate(int fd, off_t offset, off_t len)
{
    if (underFullFolder(fd))
        return ENOSPC;
    return NEXT(posix_fallocate)(fd, offset, len);
}
