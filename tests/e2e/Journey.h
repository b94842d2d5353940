#pragma once
// The fixture of the journeys and faults: the fake service running and the
// program pointed at it, with the steps every journey shares.
#include "E2e.h"
#include "E2eConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace e2e {

constexpr Bound kStart = 30000;   // the program up, its library open
constexpr Bound kStep = 15000;    // one user step to its visible end
constexpr Bound kClose = 20000;   // quitting to the process's end

class Journey : public Session {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x().valid());
        ASSERT_TRUE(fake.start());
        extraEnvironment.insert("VOREL_SERVICE_URL", fake.url());
        extraEnvironment.insert("VOREL_EXTRA_CA_FILE", fake.caFile());
        // The service's library is the seed's until a test offers a newer one.
        ASSERT_TRUE(fake.commandWithFile("answer check_program_library",
                                         libraryVersionAnswer(libraryVersion(seedLibrary()))));
        // And the device's firmware is current unless a test offers one.
        ASSERT_TRUE(fake.commandWithFile("answer check_firmware", kFirmwareCurrent));
    }

    static constexpr const char* kFirmwareCurrent =
        R"({"code":200,"message":"success","status":"error","firmware_version":"","description":"",)"
        R"("firmware_url":"","firmware_info":null})";
    static constexpr const char* kFirmwareOffered =
        R"({"code":200,"message":"success","status":"success","firmware_version":"2.1","description":"Faster start",)"
        R"("firmware_url":"{{BASE}}/files/firmware/vorel-2.1.bin","firmware_info":null})";

    // After every journey: no key, credential or signing secret in the log
    // or anywhere in the data folder, in the clear or in Base64.
    void TearDown() override
    {
        QDirIterator it(dataFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray content = file.readAll();
            for (const char* secret : e2econfig::kSecretsBase64) {
                const QByteArray clear = QByteArray::fromBase64(secret);
                EXPECT_FALSE(content.contains(secret) || (clear.size() >= 8 && content.contains(clear)))
                    << "a secret in " << file.fileName().toStdString();
            }
        }
    }

    // Starts the program and waits until its window is up and its library
    // checked.
    bool startProgram(Program& program)
    {
        if (!program.start())
            return false;
        return waitFor([&] { return program.mainWindow().has_value(); }, kStart, "the main window") &&
               waitFor([&] { return logHas("Database Version"); }, kStart, "the library check") &&
               waitForStartUpRequests();
    }

    // The requests that follow the library on the window (news, the update
    // check and, after it, the library version check) have ended: the
    // library found current, or a request failed.
    bool waitForStartUpRequests()
    {
        return waitFor([&] { return logHas("Local db up to date") || logHasRequestFailure(); }, kStart,
                       "the start-up's requests");
    }

    // The user quits; the program must end by itself with status 0.
    void quitProgram(Program& program)
    {
        program.quit();
        const int status = program.process().waitForExit(kClose);
        if (status == -1 && program.process().running())
            report("the program to end after Ctrl+Q");
        EXPECT_EQ(status, 0);
    }

    // The single-instance lock can be taken: nobody holds it.
    bool lockIsFree() const
    {
        const QByteArray path = (runtimeDir() + "/kivVorel.lock").toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }

    static QByteArray digest(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : "";
    }

    // Starts the program as a returning user (the disclaimer answered
    // before) and waits until its library is checked.
    bool startReturning(Program& program)
    {
        if (!prefs().contains("DontShowDisclaimer"))
            writePrefs({{"DontShowDisclaimer", "True"}});
        return startProgram(program);
    }

    // Waits until the wall's first tile (top left) shows its green header
    // band on the screen: the library is on the wall. Its header's place on
    // the screen, or nullopt (and a failure).
    std::optional<QPoint> waitForFirstTile(Program& program)
    {
        const auto main = program.mainWindow();
        if (!main) {
            report("the main window");
            return std::nullopt;
        }
        const QPoint header = main->frame.topLeft() + QPoint(180, 345);
        const auto tileShown = [&] {
            const QColor c = x().screenshot().pixelColor(header);
            return c.green() > c.red() + 20 && c.green() > c.blue();
        };
        if (!waitFor(tileShown, kStart, "the first tile on the wall"))
            return std::nullopt;
        return header;
    }

    // The programs of that content.
    static QStringList serviceProgramNames() { return {"Deep Sleep", "Nap", "Morning", "Focus"}; }

    // Where the window's content (below its menu bar) begins on the screen:
    // the first row of the sidebar's coloured band, once the window is
    // painted.
    QPoint contentOrigin(const ScreenWindow& window)
    {
        std::optional<QPoint> origin;
        const auto bandTop = [&] {
            const QImage screen = x().screenshot();
            const int column = window.frame.left() + 60;
            for (int y = window.frame.top(); y < window.frame.top() + 60; ++y) {
                const QColor c = screen.pixelColor(column, y);
                if (c.blue() - c.green() > 40) {
                    origin = QPoint(window.frame.left(), y);
                    return true;
                }
            }
            return false;
        };
        if (!waitFor(bandTop, kStep, "the sidebar painted below the menu bar"))
            return window.frame.topLeft();
        return *origin;
    }

    // A point of a control given by its design frame and anchors in the
    // main window's content (927 x 700 as designed, grown with the window).
    QPoint controlPoint(const ScreenWindow& window, const QRect& design, bool right, bool bottom)
    {
        const QPoint origin = contentOrigin(window);
        const int dW = window.frame.width() - 927;
        const int dH = window.frame.bottom() + 1 - origin.y() - 700;
        return origin + design.center() + QPoint(right ? dW : 0, bottom ? dH : 0);
    }

    // The sidebar's Update button: a left click (button 1) asks for a new
    // version of the program, a right click (button 3, as with Alt held)
    // checks the library of every channel.
    void pressUpdateButton(Program& program, unsigned button)
    {
        const auto main = program.mainWindow();
        ASSERT_TRUE(main.has_value());
        x().click(controlPoint(*main, QRect(11, 340, 103, 56), false, false), button);
    }

    // A sidebar button by its number (2 the website, 3 the video guide, 4
    // the FAQ, 6 suggestions, 7 contact, 8 the forum): a click in its band.
    void pressSidebarButton(Program& program, int button)
    {
        static constexpr int bandTops[] = {40, 95, 160, 220, 280, 340, 400, 460, 520, 580};
        const auto main = program.mainWindow();
        ASSERT_TRUE(main.has_value());
        x().click(controlPoint(*main, QRect(11, bandTops[button] + 5, 103, 40), false, false));
    }

    // Waits for a message window of the program, answers it with a key and
    // waits for it to go; false (and a report) when either does not happen.
    bool answerMessage(Program& program, const char* key, const QString& what)
    {
        std::optional<ScreenWindow> message;
        if (!waitFor([&] { return (message = program.messageWindow()).has_value(); }, kStart, what))
            return false;
        EXPECT_TRUE(screenshotPainted(QString(what).replace(' ', '-'), *message));
        keyInto(*message, key);
        return waitFor([&] { return program.messageWindow().value_or(ScreenWindow{}).id != message->id; }, kStep,
                       what + " to close");
    }

    // A log line of a failed web request, by the request's action (any
    // request's when none is given).
    bool logHasRequestFailure(const QString& action = {}) const
    {
        for (const LogLine& l : log())
            if (l.origin == "curl" && (action.isEmpty() || l.location == action) && l.level == "Failure" &&
                !l.message.isEmpty())
                return true;
        return false;
    }

    // A library sync asked for by the user ends with two notices: the new
    // library's, and (the library reload checking for a new program
    // version, the user having asked to be told) "No Updates Found".
    bool answerSyncMessages(Program& program)
    {
        return answerMessage(program, "Return", "the first sync message") &&
               answerMessage(program, "Return", "the second sync message");
    }

    // The device's slots as the program read them last: how many it listed
    // and the programs of the used ones by slot; nullopt before the first
    // read. A read still being logged does not hide the last complete one.
    struct SlotsRead {
        int listed = 0;
        QMap<int, QString> used;
    };
    std::optional<SlotsRead> slotsRead() const
    {
        static const QRegularExpression line(R"(^Program \d+ at slot (\d+): (.*?)( \*\* Empty \*\*)? Frequencies: )");
        std::optional<SlotsRead> complete, read;
        const auto keepIfComplete = [&] {
            if (read && read->listed >= 30)
                complete = read;
        };
        for (const LogLine& l : log()) {
            if (l.message == "Got Programs") {
                keepIfComplete();
                read.emplace();
            } else if (const auto m = line.match(l.message); read && m.hasMatch()) {
                ++read->listed;
                if (m.captured(3).isEmpty())
                    read->used.insert(m.captured(1).toInt(), m.captured(2));
            }
        }
        keepIfComplete();
        return complete ? complete : read;
    }
    // The simulator's slots the same way.
    static QMap<int, QString> slotsHeld(Simulator& simulator)
    {
        QMap<int, QString> held;
        const QList<Simulator::SlotView> views = simulator.slotList();
        for (qsizetype i = 0; i < views.size(); ++i)
            if (!views[i].empty)
                held.insert(int(i) + 1, views[i].name);
        return held;
    }

    // The device read to its end: the 30 slots listed, and the read's
    // progress window gone. It closes a moment after the read, and until
    // then the program's other windows take no input.
    bool waitForSlotsListed(Program& program, const QString& what = QStringLiteral("30 slots listed"))
    {
        return waitFor([&] { return slotsRead() && slotsRead()->listed == 30; }, kStart, what) &&
               waitFor([&] { return !program.progressWindow(); }, kStep, "the read's progress window to close");
    }

    // Starts the simulated device and points the program at it.
    bool plugIn(Simulator& simulator, const QStringList& args = {})
    {
        if (!simulator.start(args))
            return false;
        extraEnvironment.insert("VOREL_SIM_PORT", simulator.port());
        return true;
    }

    // The quick pack's button on the home page: loads the quick pack's
    // programs into the device.
    void pressQuickPackButton(Program& program)
    {
        const auto main = program.mainWindow();
        ASSERT_TRUE(main.has_value());
        const QPoint origin = contentOrigin(*main);
        // The panel spans the content's width above the wall; the button
        // is centred at its top.
        const int panelWidth = 775 + main->frame.width() - 927;
        x().click(origin + QPoint(125 + panelWidth / 2, 66 + 18));
    }

    Fake fake{*this};
};

} // namespace e2e
