// The program under a stacking window manager (openbox), as on a desktop:
// which window the manager keeps in front, and what its frame buttons do.
#include "Journey.h"

#include <QElapsedTimer>

namespace e2e {
namespace {

class WindowOrder : public Journey {
protected:
    // The window manager running, and the device attached with firmware for
    // which the service offers a newer one.
    bool desktopWithOldFirmware(Child& manager, Simulator& simulator)
    {
        return manager.start("openbox", {"--sm-disable"}, environment(), scratch() + "/openbox.log") &&
               waitFor([&] { return x().windowManagerRuns(); }, kStep, "the window manager") &&
               plugIn(simulator, {"--firmware", "200"}) &&
               fake.commandWithFile("answer check_firmware", kFirmwareOffered);
    }
};

// Where a window stands in the manager's stacking order (0 at the bottom);
// -1 when it is not listed.
qsizetype stackIndex(X11Driver& x, const ScreenWindow& window)
{
    return x.stackingOrder().value_or(QList<unsigned long>{}).indexOf(window.id);
}

// A device with older firmware and a newer version of the program: the
// firmware offer and the update window open at start, both in front of the
// main window; the update window's close button postpones the update as its
// Later does.
TEST_F(WindowOrder, OffersAtStartOpenInFrontOfTheMainWindow)
{
    Child manager;
    Simulator simulator(*this);
    ASSERT_TRUE(desktopWithOldFirmware(manager, simulator));
    ASSERT_TRUE(fake.commandWithFile(
        "manifest", R"([{"AppName":"kivVorel","Version":"1.3.2","LinuxBinary64bit":)"
                    R"({"URL":"https://127.0.0.1:9/kivVorel-1.3.2.zip","Hash":"00","ExecutableName":"kivVorel"}}])"));
    writePrefs({{"DontShowDisclaimer", "True"}});
    Program program(*this);
    ASSERT_TRUE(program.start());

    // Each window is looked up again at each use: a native window may be
    // made anew meanwhile (the update window's, for its web view).
    const auto main = [&] { return program.mainWindow(); };
    const auto offer = [&] { return program.messageWindow(); };
    const auto update = [&] { return x().window("Update Available", int(program.pid())); };
    ASSERT_TRUE(waitFor([&] { return main().has_value(); }, kStart, "the main window"));
    ASSERT_TRUE(waitFor([&] { return update().has_value(); }, kStart, "the update window"));
    ASSERT_TRUE(waitFor([&] { return offer().has_value(); }, kStart, "the firmware offer"));
    // Both belong to the main window, and stay in front of it once the
    // start has settled (the device read's progress window has come and
    // gone).
    ASSERT_TRUE(waitFor([&] { return !program.progressWindow(); }, kStart, "the device read to end"));
    const auto inFront = [&](const std::optional<ScreenWindow>& window) {
        const auto under = main();
        return window && under && x().transientFor(*window) == under->id &&
               stackIndex(x(), *window) > stackIndex(x(), *under) && stackIndex(x(), *under) >= 0;
    };
    ASSERT_TRUE(waitFor([&] { return inFront(offer()) && inFront(update()); }, kStep,
                        "the offer and the update window in front of the main window"));
    // And the screen shows it so: the offer's white card, not the update
    // window's gradient behind it.
    const auto cardShown = [&] {
        const auto shown = offer();
        if (!shown)
            return false;
        const QImage screen = x().screenshot();
        int white = 0, all = 0;
        for (int y = 250; y < 290; y += 4)
            for (int x = 250; x < 350; x += 4, ++all) {
                const QColor c = screen.pixelColor(shown->frame.topLeft() + QPoint(x, y));
                white += c.red() > 235 && c.green() > 235 && c.blue() > 235;
            }
        return white * 10 >= all * 9;
    };
    EXPECT_TRUE(waitFor(cardShown, kStep, "the offer's card on the screen"));
    screenshot("window-order-start");

    // The manager's close button on the update window: the window goes and
    // the update is postponed, not skipped.
    // Each step is tried again after a second, as a user clicks again when a
    // busy window manager let the first click pass.
    const auto untilGone = [&](const std::function<std::optional<ScreenWindow>()>& find,
                               const std::function<void(const ScreenWindow&)>& act, const QString& what) {
        QElapsedTimer tried;
        return waitFor(
            [&] {
                const auto window = find();
                if (window && (!tried.isValid() || tried.elapsed() > 1000)) {
                    act(*window);
                    tried.start();
                }
                return !window;
            },
            kStep, what);
    };
    ASSERT_TRUE(untilGone(update, [&](const ScreenWindow& w) { x().closeWindow(w); }, "the update window to close"));
    QFile skipped(dataFolder() + "/Vude_Preferences");
    EXPECT_FALSE(skipped.open(QIODevice::ReadOnly) && skipped.readAll().contains("1.3.2"));
    // The offer's Cancel button, clicked (the manager decides where keys go).
    ASSERT_TRUE(untilGone(offer, [&](const ScreenWindow& w) { x().click(w.frame.topLeft() + QPoint(80, 366)); },
                          "the firmware offer to close"));
    // The window manager hands the keys to the window a user clicks: a click
    // on the sidebar's empty foot, then Ctrl+Q, again after a second if the
    // manager let them pass.
    ASSERT_TRUE(untilGone(main,
                          [&](const ScreenWindow& w) {
                              x().click(w.frame.topLeft() + QPoint(60, w.frame.height() - 120));
                              program.quit();
                          },
                          "the main window to close after Ctrl+Q"));
    quitProgram(program);
}

// A first start with the device attached: the disclaimer, the new library's
// notice and the firmware offer open at start, and the main window's native
// window is made anew meanwhile (its web view). The disclaimer stays a
// window of the main window throughout: 5 s after the main window maps, and
// again once every other notice is closed, the manager keeps it above the
// main window and the screen shows it; only its OK counts it as read.
TEST_F(WindowOrder, TheDisclaimerStaysInFrontOfTheMainWindowUntilItsOK)
{
    Child manager;
    Simulator simulator(*this);
    ASSERT_TRUE(desktopWithOldFirmware(manager, simulator));
    ASSERT_TRUE(fake.commandWithFile("answer check_program_library",
                                     libraryVersionAnswer(libraryVersion(seedLibrary()) + 1)));
    Program program(*this);
    ASSERT_TRUE(program.start());

    const auto main = [&] { return program.mainWindow(); };
    // The disclaimer is the first message window of the run; the others open
    // over it at the same place.
    std::optional<ScreenWindow> first;
    ASSERT_TRUE(waitFor([&] { return (first = program.messageWindow()).has_value(); }, kStart, "the disclaimer"));
    const unsigned long disclaimerId = first->id;
    const auto disclaimer = [&]() -> std::optional<ScreenWindow> {
        for (const ScreenWindow& w : program.otherWindows())
            if (w.id == disclaimerId)
                return w;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return main().has_value(); }, kStart, "the main window"));
    QElapsedTimer sinceMapped;
    sinceMapped.start();

    // In front: transient for the main window and above it in the manager's
    // stacking order.
    const auto inFront = [&] {
        const auto shown = disclaimer();
        const auto under = main();
        return shown && under && x().transientFor(*shown) == under->id && stackIndex(x(), *under) >= 0 &&
               stackIndex(x(), *shown) > stackIndex(x(), *under);
    };
    // A message window on the screen where the disclaimer stands (the
    // gradient of its strip, where the main window has none) and, once it is
    // the topmost message, the purple ink of its heading on its card.
    const auto near = [](const QColor& c, const QColor& want, int tolerance) {
        return std::abs(c.red() - want.red()) < tolerance && std::abs(c.green() - want.green()) < tolerance &&
               std::abs(c.blue() - want.blue()) < tolerance;
    };
    const auto shown = [&](bool ownHeading) {
        const auto window = disclaimer();
        if (!window)
            return false;
        const QImage screen = x().screenshot();
        const QPoint at = window->frame.topLeft();
        const bool strip = near(screen.pixelColor(at + QPoint(700, 40)), QColor(143, 112, 225), 30) &&
                           near(screen.pixelColor(at + QPoint(700, 360)), QColor(207, 101, 213), 30);
        int heading = 0;
        for (int y = 15; y < 60; ++y)
            for (int x = 150; x < 460; ++x)
                heading += near(screen.pixelColor(at + QPoint(x, y)), QColor(0xB4, 0x5E, 0xE9), 40);
        return strip && (!ownHeading || heading > 40);
    };

    // 5 s after the main window mapped: the start's windows have come (the
    // main window's native window made anew among them).
    ASSERT_TRUE(waitFor([&] { return sinceMapped.elapsed() >= 5000; }, kStep, "5 s after the main window"));
    EXPECT_TRUE(inFront()) << "the disclaimer in front of the main window 5 s after it mapped";
    EXPECT_TRUE(shown(false)) << "a message window where the disclaimer stands";
    screenshot("window-order-disclaimer-5s");

    // Every other notice closed as a user closes it: one with a Cancel
    // button (at the left of the button row) by Escape, one with its OK alone
    // by a click on that OK (in the middle of the row; on a notice with two
    // buttons it meets none). The disclaimer stays in front after each.
    ASSERT_TRUE(waitFor([&] { return logHas("New Database contents saved"); }, kStart, "the new library"));
    ASSERT_TRUE(waitFor([&] { return !program.progressWindow(); }, kStart, "the device read to end"));
    const QPoint okAlone(303, 366);
    int closed = 0;
    unsigned long clicked = 0;
    QElapsedTimer tried;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto top = program.messageWindow();
            if (clicked && (!top || top->id != clicked)) {
                clicked = 0;
                ++closed;
                EXPECT_TRUE(inFront()) << "the disclaimer in front after " << closed << " notices closed";
            }
            if (!top || top->id == disclaimerId)
                return closed >= 2;
            // Clicked again after a second, as a user clicks again when a
            // busy window manager let the first click pass.
            if (tried.isValid() && tried.elapsed() < 1000)
                return false;
            tried.start();
            // The Cancel button's colour left of its caption, or the card.
            const QColor left = x().screenshot().pixelColor(top->frame.topLeft() + QPoint(40, 366));
            const bool hasCancel = left.blue() > 180 && left.green() < 160 && left.red() < 235;
            clicked = top->id;
            if (hasCancel)
                keyInto(*top, "Escape");
            else
                x().click(top->frame.topLeft() + okAlone);
            return false;
        },
        kStart, "the new library's notice and the firmware offer to close"));
    EXPECT_TRUE(waitFor(inFront, kStep, "the disclaimer in front of the main window"));
    EXPECT_TRUE(waitFor([&] { return shown(true); }, kStep, "the disclaimer on the screen"));
    screenshot("window-order-disclaimer-alone");
    EXPECT_NE(prefs().value("DontShowDisclaimer"), "True") << "read before its OK";

    // Its OK: read now.
    keyInto(*disclaimer(), "Return");
    ASSERT_TRUE(waitFor([&] { return !disclaimer(); }, kStep, "the disclaimer to close"));
    quitProgram(program);
    EXPECT_EQ(prefs().value("DontShowDisclaimer"), "True");
}

} // namespace
} // namespace e2e
