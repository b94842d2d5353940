// The device object under hostile input from the simulated device (the
// vorel-sim program beside this one, so that its buffers are not counted):
// 32 MB of junk before one reply, as one line and as a flood of short lines.
// Reports the time until the reply reached the main thread and the growth of
// this process's peak memory: the framing drops the long line and the unread
// lines stay bounded, so neither grows with the junk.
#include "TransportFixture.h"
#include "device/protocol/kivVorel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <sys/resource.h>

#include <cstdio>

using namespace std::chrono;

namespace {

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool runUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

bool junkBeforeReply(const char* fault, const char* what)
{
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vorel-sim"), {});
    if (!sim.waitForStarted(5000))
        return false;
    QString port;
    static const QRegularExpression announced(QStringLiteral("simulated Vorel on (\\S+)"));
    while (port.isEmpty() && sim.waitForReadyRead(5000))
        port = announced.match(QString::fromLocal8Bit(sim.readAll())).captured(1);
    if (port.isEmpty())
        return false;
    ptest::TestClock clock;
    kivVorel device(nullptr, clock);
    bool identified = false;
    QStringList replies;
    QObject::connect(&device, qOverload<bool>(&kivVorel::isVorel), [&](bool ok) { identified = ok; });
    QObject::connect(&device, &kivVorel::WriteResult, [&](const QString& reply) { replies << reply; });
    device.Start();
    device.SetDevice({port, port}, true);
    if (!runUntil([&] { return identified && !device.isBusy() && device.RetrievedPrograms(); }, 20000))
        return false;
    sim.write(QByteArray("fault ") + fault + " 1\n");
    sim.waitForBytesWritten(5000);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const long before = peakKiB();
    QElapsedTimer timer;
    timer.start();
    device.QueueWrite(QStringLiteral(":r52=0,"));
    if (!runUntil([&] { return !replies.isEmpty(); }, 60000))
        return false;
    const qint64 ms = timer.elapsed();
    std::printf("%-28s 32 MB of junk, then the reply: %6lld ms, peak memory +%ld KiB, reply %s\n", what,
                static_cast<long long>(ms), peakKiB() - before, qPrintable(replies.first()));
    device.Stop();
    runUntil([&] { return !device.TaskRunning(); }, 5000);
    sim.write("quit\n");
    sim.waitForFinished(5000);
    return replies.first() == QLatin1String(":r52=87,4012,-120,");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool ok = junkBeforeReply("long", "one line,") && junkBeforeReply("flood", "short junk lines,");
    if (!ok)
        std::fprintf(stderr, "a run failed\n");
    return ok ? 0 : 1;
}
