/*
 * Turns SIGTERM into a Qt signal by way of a non-blocking pipe. The handler writes a byte, the
 * notifier sees the reading end become ready, and drain() emits Received(). The pipe and the
 * previous signal action are globals because a signal handler is given no object, which is why
 * only one watcher may exist.
 */
#include "platform/TerminationSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe the handler writes into: [0] read, [1] write.
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_installed{false};
struct sigaction g_previous {};

extern "C" void onTerminate(int)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = 1;
    // Nothing to do when the pipe is full: an arrival is pending already.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent)
{
    if (g_installed.exchange(true))
        throw std::logic_error("A termination signal watcher exists already");
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_installed = false;
        throw std::runtime_error("The termination signal's pipe cannot be made");
    }
    mNotifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &TerminationSignal::drain);

    // The handler goes in last, since it needs the pipe from its first run on.
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &g_previous);
}

TerminationSignal::~TerminationSignal()
{
    ::sigaction(SIGTERM, &g_previous, nullptr);
    delete mNotifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_installed = false;
}

void TerminationSignal::drain()
{
    char bytes[16];
    ssize_t n = 0;
    int arrivals = 0;
    // Reads until the pipe is empty; three bytes waiting give three signals.
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0)
        arrivals += int(n);
    for (int i = 0; i < arrivals; ++i)
        emit Received();
}
