// The device's journeys through the installed program against the simulated
// Vorel on a pseudo-terminal: plugged in, identified and listed, loaded,
// cleared, its firmware installed, and pulled out in the middle of a load.
#include "Journey.h"
#include "QtPrinters.h"

#include "tools/quenta-fake/FakeFiles.h"

#include <QElapsedTimer>

#include <algorithm>

namespace e2e {
namespace {

class Device : public Journey {
protected:
    // A device with firmware 2.00 plugged in and the program started: the
    // device read to its end and the service's offer of newer firmware
    // accepted; the question whether to install is next.
    void acceptTheFirmwareOffer(Simulator& simulator, Program& program)
    {
        ASSERT_TRUE(plugIn(simulator, {"--firmware", "200"}));
        ASSERT_TRUE(fake.commandWithFile("answer check_firmware", kFirmwareOffered));
        ASSERT_TRUE(startReturning(program));
        ASSERT_TRUE(waitFor([&] { return fake.requests("check_firmware") >= 1; }, kStart, "the firmware check"));
        // The offer takes no key while the device is read (the read's
        // progress window is modal).
        ASSERT_TRUE(waitForSlotsListed(program));
        ASSERT_TRUE(answerMessage(program, "Return", "the firmware offer"));
    }
};

// The quick pack of the seed library, by program name.
QStringList quickPackNames(const Journey& journey)
{
    const auto packs = journey.librarySelect("SELECT QuickPack FROM DBVersion ORDER BY Version DESC LIMIT 1");
    QStringList names;
    if (!packs || packs->isEmpty())
        return names;
    for (const QString& index : packs->first().split(',', Qt::SkipEmptyParts))
        if (const auto name = journey.librarySelect("SELECT ProgramName FROM Programs WHERE DBIndex = " +
                                                    QString::number(index.toLongLong()));
            name && !name->isEmpty())
            names << name->first();
    return names;
}

// A control's face in its own colours, not the grey of a disabled one.
bool coloured(const QColor& c)
{
    return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 40;
}

// Plugged in: identified, the 30 slots read and listed as the device holds
// them; the quick pack loaded with its progress and read back the same in
// the program and in the device; then every slot deleted (Shift with
// Delete, the question confirmed with Return).
TEST_F(Device, PluggedInIsListedLoadedAndCleared)
{
    Simulator simulator(*this);
    ASSERT_TRUE(plugIn(simulator, {"--programs", "2"}));
    Program program(*this);
    ASSERT_TRUE(startReturning(program));
    ASSERT_TRUE(waitFor([&] { return logCount("vorel connected with firmware ", true) == 1; }, kStart,
                        "the device identified"));
    ASSERT_TRUE(waitForSlotsListed(program));
    EXPECT_EQ(slotsRead()->used, slotsHeld(simulator));
    screenshot("slots-listed");

    const QStringList pack = quickPackNames(*this);
    ASSERT_FALSE(pack.isEmpty());
    pressQuickPackButton(program);
    for (const QString& name : pack)
        ASSERT_TRUE(waitFor([&] { return logCount("Program " + name + " written to ", true) == 1; }, kStep,
                            "the progress of " + name));
    ASSERT_TRUE(waitFor([&] { return slotsRead() && slotsRead()->used.size() == 2 + pack.size(); }, kStep,
                        "the slots read back"));
    const QMap<int, QString> held = slotsHeld(simulator);
    EXPECT_EQ(slotsRead()->used, held);
    for (const QString& name : pack)
        EXPECT_TRUE(held.values().contains(name)) << name.toStdString();
    screenshot("slots-loaded");

    // Delete is enabled once a device program is marked: the first row of
    // the device list is clicked, the button shows its colours, and then
    // Shift with Delete covers every slot.
    const auto main = program.mainWindow();
    ASSERT_TRUE(main.has_value());
    x().click(controlPoint(*main, QRect(655, 314, 120, 16), true, false));
    const QPoint deleteButton = controlPoint(*main, QRect(701, 649, 118, 30), true, true);
    const QPoint deleteFace = deleteButton - QPoint(49, 0); // its left end, clear of the caption
    ASSERT_TRUE(waitFor([&] { return coloured(x().screenshot().pixelColor(deleteFace)); }, kStep,
                        "the Delete button enabled"));
    x().click(deleteButton, 1, "Shift_L");
    ASSERT_TRUE(answerMessage(program, "Return", "the question to delete every slot"));
    ASSERT_TRUE(waitFor([&] { return slotsHeld(simulator).isEmpty(); }, kStep, "the slots deleted"));
    ASSERT_TRUE(waitFor([&] { return slotsRead() && slotsRead()->used.isEmpty(); }, kStep, "the empty list"));
    quitProgram(program);
}

// Firmware: a device with older firmware is offered the service's newer
// one; the user accepts, the installation runs to 100 %, the device holds
// the image and comes back with the new version.
TEST_F(Device, NewerFirmwareIsOfferedAndInstalled)
{
    Simulator simulator(*this);
    Program program(*this);
    acceptTheFirmwareOffer(simulator, program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(answerMessage(program, "Return", "the question whether to install"));
    ASSERT_TRUE(waitFor([&] { return fake.requests(quentafake::firmware::kPlainPath) >= 1; }, kStep,
                        "the firmware download"));
    const auto installed = [&] {
        const QStringList lines = simulator.command("installed");
        return lines.isEmpty() ? QStringList() : lines.first().trimmed().split(' ');
    };
    ASSERT_TRUE(waitFor([&] { return installed().value(2) == "3"; }, kStart, "three packets acknowledged"));
    EXPECT_GT(installed().value(0).toInt(), 0);
    ASSERT_TRUE(waitFor([&] { return logCount("vorel connected with firmware ", true) >= 1 &&
                                     !logHas("vorel connected with firmware 200"); },
                        kStart, "the device back with the new firmware"));
    screenshot("firmware-installed");
    // The installation ends with its result, once the device is back.
    ASSERT_TRUE(answerMessage(program, "Return", "the firmware result"));
    while (program.messageWindow())
        ASSERT_TRUE(answerMessage(program, "Return", "a further message"));
    quitProgram(program);
}

// The device is pulled out while the quick pack is written: the
// disconnection is reported, nothing hangs, and plugged in again the slots
// read back consistent: the slots acknowledged before the pull hold their
// program, the others their old content, except the one being written at
// the pull. That one holds what the device took of it: nothing, the whole
// program (its answer lost to the pull), or a part, which the program reads
// as incomplete.
TEST_F(Device, UnpluggedDuringALoadLeavesTheSlotsConsistent)
{
    QMap<int, QString> before, written, underWay;
    {
        Simulator simulator(*this);
        ASSERT_TRUE(plugIn(simulator, {"--programs", "2", "--slow"}));
        Program program(*this);
        ASSERT_TRUE(startReturning(program));
        ASSERT_TRUE(waitForSlotsListed(program));
        before = slotsRead()->used;
        pressQuickPackButton(program);
        // The slots the program reports written (acknowledged by the device).
        const auto writtenSlots = [&] {
            static const QRegularExpression writtenLine(R"(^Program (.*) written to (\d+)$)");
            QMap<int, QString> found;
            for (const LogLine& l : log())
                if (const auto m = writtenLine.match(l.message); m.hasMatch())
                    found.insert(m.captured(2).toInt(), m.captured(1));
            return found;
        };
        ASSERT_TRUE(waitFor([&] { return !writtenSlots().isEmpty(); }, kStep, "the first program written"));
        simulator.unplug();
        ASSERT_TRUE(waitFor([&] { return logCount("Device disconnected", true) + logCount("Device removed") > 0; },
                            kStep, "the disconnection reported"));
        // Read once the disconnection is in the log: a write acknowledged
        // just before the pull is logged before it, however late the
        // program gets to its log under load.
        written = writtenSlots();
        static const QRegularExpression writingLine(R"(^Writing Program (.*) to slot (\d+)$)");
        for (const LogLine& l : log())
            if (const auto m = writingLine.match(l.message); m.hasMatch() && !written.contains(m.captured(2).toInt()))
                underWay.insert(m.captured(2).toInt(), m.captured(1));
        screenshot("unplugged");
        while (program.messageWindow())
            ASSERT_TRUE(answerMessage(program, "Return", "the message about the device"));
        quitProgram(program);
    }

    // Plugged in again: the next run reads what the device holds.
    Simulator simulator(*this);
    ASSERT_TRUE(plugIn(simulator));
    Program program(*this);
    ASSERT_TRUE(startReturning(program));
    ASSERT_TRUE(waitForSlotsListed(program, "30 slots listed again"));
    const QList<Simulator::SlotView> views = simulator.slotList();
    ASSERT_EQ(views.size(), 30);
    const QMap<int, QString> held = slotsHeld(simulator);
    EXPECT_EQ(slotsRead()->used, held);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(held.value(it.key()), it.value()) << "slot " << it.key() << " keeps its program";
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        EXPECT_EQ(held.value(it.key()), it.value()) << "slot " << it.key() << " holds what was acknowledged";
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        const int slot = it.key();
        if (before.contains(slot) || written.contains(slot) || it.value().isEmpty())
            continue;
        EXPECT_EQ(underWay.value(slot), it.value()) << "slot " << slot << " holds a program nobody wrote";
        // Frequencies short of the count (the negative entry is the library
        // index): the program must call the slot incomplete.
        const Simulator::SlotView& view = views[slot - 1];
        qsizetype stored = 0;
        for (const QString& entry : QString(view.pages).replace('|', ',').split(',', Qt::SkipEmptyParts))
            stored += entry.startsWith('-') ? 0 : 1;
        if (stored < view.count) {
            EXPECT_EQ(logCount(QStringLiteral("Slot %1 holds an incomplete program (%2)").arg(slot).arg(it.value()),
                               true),
                      1)
                << "slot " << slot << " is half-written and not read as incomplete";
        }
    }
    quitProgram(program);
}

// A firmware download that trickles keeps its progress window up, and that
// window blocks every other window of the program. The user still quits: by
// the Quit key on the progress window, or by the window manager's close of
// the main window. The closing waits for the download no longer than its
// bound, ends it and the program ends.
class TricklingDownload : public Device {
protected:
    void quitDuringTheDownload(bool byWindowManager)
    {
        Simulator simulator(*this);
        Program program(*this);
        acceptTheFirmwareOffer(simulator, program);
        ASSERT_FALSE(HasFatalFailure());
        // From here on every answer's body comes a byte a second.
        ASSERT_TRUE(fake.command("trickle 1000"));
        ASSERT_TRUE(fake.command("fault * tricklebody"));
        ASSERT_TRUE(answerMessage(program, "Return", "the question whether to install"));
        ASSERT_TRUE(waitFor([&] { return fake.requests(quentafake::firmware::kPlainPath) >= 1; }, kStep,
                            "the firmware download"));
        std::optional<ScreenWindow> progress;
        ASSERT_TRUE(waitFor([&] { return (progress = program.progressWindow()).has_value(); }, kStep,
                            "the download's progress window"));
        screenshot(byWindowManager ? "firmware-download-trickling-closed" : "firmware-download-trickling-quit");

        QElapsedTimer quitting;
        quitting.start();
        if (byWindowManager) {
            const auto main = program.mainWindow();
            ASSERT_TRUE(main.has_value());
            x().askToClose(*main);
        } else {
            x().focus(*progress);
            x().key("q", "Control_L");
        }
        const int status = program.process().waitForExit(kClose);
        if (status == -1 && program.process().running())
            report("the program to end during the download");
        EXPECT_EQ(status, 0);
        // The closing's bound for running transfers is 5 s.
        EXPECT_LT(quitting.elapsed(), 10000);
        EXPECT_EQ(logCount("Transfers still running at closing were ended: firmware_download", true), 1);
        EXPECT_TRUE(logHas("App Shutdown"));
    }
};

TEST_F(TricklingDownload, TheQuitKeyOnItsProgressWindowEndsTheProgram)
{
    quitDuringTheDownload(false);
}

TEST_F(TricklingDownload, TheWindowManagersCloseOfTheMainWindowEndsTheProgram)
{
    quitDuringTheDownload(true);
}

} // namespace
} // namespace e2e
