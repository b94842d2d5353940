// vorel-sim: a simulated Vorel on a pseudo-terminal, for trying the program
// without hardware. It prints the port path; start the program with
//   VOREL_SIM_PORT=<path> kivVorel
// and type commands here to change the device's behaviour (help lists them).
#include "tools/vorel-sim/VorelSimulator.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Printed after the usage line on a bad option, and by command() for a word it doesn't know.
// "help" has no branch of its own: it reaches the text through that same fallback, so a new
// command needs a line here as well as a branch there.
const char* const Help = R"(commands:
  fault none|silence|err|garbage|off|split|joined|together|long|flood|xoff|nul [lines]
  slow on|off                 throttle the link to 115200 baud
  auth correct|wrong|short    how the device answers the authentication
  loader none|d|n|zero|missing-c|double-c [packet]
  firmware N                  r00 answers Vure + N (214 = 2.14)
  battery TEXT                r52's value, e.g. 87,4012,-120
  lines                       the command lines received so far
  slots                       what the 30 slots hold
  installed                   size and MD5 of the last firmware installed
  unplug                      drop CTS and hang up, then quit
  quit
)";

// A device number for a whole number of hertz (mantissa and exponent digit).
QString deviceNumber(qint64 hz)
{
    qint64 mantissa = hz;
    int exponent = 6;
    // Stopping at 9 keeps the exponent a single digit, so a large round number leaves its
    // remaining zeros in the mantissa: 20000 ends as 20 and 9. The zero test is needed because 0 %
    // 10 is 0 too; with it, 0 becomes "06", the same text a default Slot has as its modulation.
    while (mantissa != 0 && mantissa % 10 == 0 && exponent < 9) {
        mantissa /= 10;
        ++exponent;
    }
    return QString::number(mantissa) + QString::number(exponent);
}

void fillDemoSlots(VorelSimulator& sim, int count)
{
    // Slots are numbered from 1. A count above SlotCount is cut to it, and zero or a negative
    // count fills nothing.
    for (int i = 1; i <= count && i <= VorelSimulator::SlotCount; ++i) {
        VorelSimulator::Slot s;
        s.name = QStringLiteral("Demo %1").arg(i);
        s.empty = false;
        s.dwell = 12;
        s.frequencyCount = 3;
        s.modulation = deviceNumber(20000);
        s.runtime = i;
        // One page of four entries; frequencyCount counts the three without a minus sign. Slot 1
        // gets "7286,887,15016,-16", and the last two entries vary with the slot so that slots can
        // be told apart.
        s.pages = {{deviceNumber(728), deviceNumber(880), deviceNumber(1500 + i), QLatin1Char('-') + deviceNumber(i)}};
        sim.setSlot(i, s);
    }
}

bool command(VorelSimulator& sim, const QString& text)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    const QString verb = words[0].toLower();
    // value() gives an empty string for a missing word, and toInt() then gives 0, so the branches
    // below need no length checks.
    const QString arg = words.value(1).toLower();
    const int number = words.value(2).toInt();
    if (verb == QLatin1String("quit"))
        return false;
    if (verb == QLatin1String("unplug")) {
        sim.unplug();
        std::cout << "unplugged" << std::endl;
        return false;
    }
    if (verb == QLatin1String("fault")) {
        using F = VorelSimulator::Fault;
        const QHash<QString, F> faults{{"none", F::None},       {"silence", F::Silence}, {"err", F::Error},
                                       {"garbage", F::Garbage}, {"off", F::SwitchedOff}, {"split", F::Split},
                                       {"joined", F::Joined},   {"together", F::RunTogether},
                                       {"long", F::LongLine},   {"flood", F::Flood},     {"xoff", F::Xoff},
                                       {"nul", F::NulReply}};
        // An unknown fault name leaves the current fault in place and shows the help, unlike
        // "loader", where an unknown name clears the fault.
        if (!faults.contains(arg)) {
            std::cout << Help;
            return true;
        }
        // Without a positive count the fault stays until changed, which setFault() expects as -1.
        // "fault err 3" spoils three command lines, "fault err" every one from now on.
        sim.setFault(faults.value(arg), number > 0 ? number : -1);
    } else if (verb == QLatin1String("slow")) {
        sim.setSlowLink(arg == QLatin1String("on"));
    } else if (verb == QLatin1String("auth")) {
        using A = VorelSimulator::AuthMode;
        sim.setAuthMode(arg == QLatin1String("wrong") ? A::WrongRule
                        : arg == QLatin1String("short") ? A::ShortChallenge
                                                         : A::Correct);
    } else if (verb == QLatin1String("loader")) {
        using L = VorelSimulator::LoaderFault;
        const QHash<QString, L> faults{{"none", L::None},   {"d", L::WrongD},           {"n", L::WrongN},
                                       {"zero", L::WrongZero}, {"missing-c", L::MissingC}, {"double-c", L::DoubleC}};
        sim.setLoaderFault(faults.value(arg, L::None), number);
    } else if (verb == QLatin1String("firmware")) {
        sim.setFirmwareNumber(arg.toInt());
    } else if (verb == QLatin1String("battery")) {
        // Takes the word as typed, not the lowercased arg, so the register answers exactly that
        // text. The value ends at the first space.
        sim.setBattery(words.value(1));
    } else if (verb == QLatin1String("lines")) {
        for (const QString& line : sim.receivedLines())
            std::cout << "  " << line.toStdString() << '\n';
    } else if (verb == QLatin1String("slots")) {
        for (int i = 1; i <= VorelSimulator::SlotCount; ++i) {
            const VorelSimulator::Slot s = sim.slot(i);
            QStringList entries;
            for (const QStringList& page : s.pages)
                entries << page.join(QLatin1Char(','));
            std::cout << "  " << i << (s.empty ? " empty" : " used") << '\t' << s.name.toStdString() << '\t'
                      << s.dwell << '\t' << s.frequencyCount << '\t' << entries.join(QLatin1Char('|')).toStdString()
                      << '\n';
        }
    } else if (verb == QLatin1String("installed")) {
        const QByteArray image = sim.installedFirmware();
        std::cout << "  " << image.size() << ' '
                  << QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex().toStdString() << ' '
                  << sim.packetsAcknowledged() << " packets" << '\n';
    } else {
        std::cout << Help;
        return true;
    }
    // Reached only by commands that were carried out and keep the program running. endl flushes,
    // so a script reading through a pipe sees the answer at once.
    std::cout << "ok" << std::endl;
    return true;
}

// The device kept between runs (--state): its slots and its firmware. One
// run's end is the next run's start, as a device keeps its programs while it
// is unplugged and restarts with the firmware it was given. The file is a JSON object with "firmware"
// (r00's number) and "slots"; a plain array of slots is read too.
void loadState(VorelSimulator& sim, const QString& path)
{
    QFile file(path);
    // No readable file, as on a first run, leaves the slots and firmware as the options set them.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonArray slotList = document.isArray() ? document.array() : document.object().value("slots").toArray();
    // For a plain array document.object() is empty, so the number reads as 0 and the current
    // firmware is kept.
    if (const int firmware = document.object().value("firmware").toInt(); firmware > 0)
        sim.setFirmwareNumber(firmware);
    // The position in the array gives the slot number: element 0 is slot 1. Elements past
    // SlotCount are ignored, and a shorter array leaves the later slots untouched.
    for (int i = 0; i < slotList.size() && i < VorelSimulator::SlotCount; ++i) {
        const QJsonObject o = slotList[i].toObject();
        VorelSimulator::Slot s;
        s.name = o.value("name").toString();
        s.empty = o.value("empty").toBool();
        s.dwell = o.value("dwell").toInt();
        s.frequencyCount = o.value("count").toInt();
        s.modulation = o.value("modulation").toString();
        s.runtime = o.value("runtime").toInteger();
        for (const QJsonValue& page : o.value("pages").toArray())
            s.pages << page.toVariant().toStringList();
        sim.setSlot(i + 1, s);
    }
}

// Written whole or not at all.
void saveState(const VorelSimulator& sim, const QString& path)
{
    QJsonArray slotList;
    // Empty slots are written too, since loadState() finds a slot by its position alone; skipping
    // one would shift all that follow.
    for (int i = 1; i <= VorelSimulator::SlotCount; ++i) {
        const VorelSimulator::Slot s = sim.slot(i);
        QJsonArray pages;
        for (const QStringList& page : s.pages)
            pages.append(QJsonArray::fromStringList(page));
        slotList.append(QJsonObject{{"name", s.name}, {"empty", s.empty}, {"dwell", s.dwell},
                                    {"count", s.frequencyCount}, {"modulation", s.modulation},
                                    {"runtime", s.runtime}, {"pages", pages}});
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // The firmware it starts with next time: a new one once installed.
        file.write(QJsonDocument(QJsonObject{{"firmware", sim.firmwareNumberAtRestart()}, {"slots", slotList}})
                       .toJson());
        // QSaveFile collects the data in a temporary file and replaces the old one only here.
        // Without this call the new state would be discarded.
        file.commit();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    VorelSimulator sim;
    QString statePath;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        // Empty when the option is the last argument. The options that use it step i once more, so
        // their value isn't taken for an option.
        const QString next = args.value(i + 1);
        if (a == QLatin1String("--firmware")) {
            sim.setFirmwareNumber(next.toInt());
            ++i;
        } else if (a == QLatin1String("--serial")) {
            sim.setSerialNumber(next);
            ++i;
        } else if (a == QLatin1String("--programs")) {
            fillDemoSlots(sim, next.toInt());
            ++i;
        } else if (a == QLatin1String("--slow")) {
            sim.setSlowLink(true);
        } else if (a == QLatin1String("--state")) {
            statePath = next;
            ++i;
        } else {
            std::cerr << "usage: vorel-sim [--firmware N] [--serial TEXT] [--programs N] [--slow] [--state FILE]\n"
                      << Help;
            return 2;
        }
    }

    // A kept device wins over the options, which describe a new one.
    if (!statePath.isEmpty())
        loadState(sim, statePath);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked signals stay pending for signalfd instead of killing the process, which would skip
    // saveState(). This has to come before sim.start(), because a new thread inherits the mask and
    // an unblocked one could still take the signal.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);

    QString error;
    if (!sim.start(&error)) {
        std::cerr << "vorel-sim: " << error.toStdString() << std::endl;
        return 1;
    }
    std::cout << "vorel-sim: simulated Vorel on " << sim.portPath().toStdString() << '\n'
              << "start the program with: VOREL_SIM_PORT=" << sim.portPath().toStdString() << " kivVorel\n"
              << "type help for commands" << std::endl;

    bool inputOpen = true;
    std::string line;
    // The simulator answers on its own thread, so blocking here in poll() doesn't hold up the
    // protocol.
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, short(inputOpen ? POLLIN : 0), 0}};
        // A failed wait, such as one interrupted by a signal, is simply tried again.
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN)
            break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            if (!std::getline(std::cin, line)) {
                inputOpen = false; // keep running until a signal arrives
                continue;
            }
            if (!command(sim, QString::fromStdString(line)))
                break;
        }
    }
    // Every way out of the loop gets here: a signal, "quit" and "unplug". A failed start returns
    // earlier and leaves the file as it was.
    if (!statePath.isEmpty())
        saveState(sim, statePath);
    sim.stop();
    return 0;
}
