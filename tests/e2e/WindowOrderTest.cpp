// The program under a stacking window manager (openbox), as on a desktop:
// which window the manager keeps in front, and what its frame buttons do.
#include "Journey.h"

#include <QElapsedTimer>

namespace e2e {
namespace {

using WindowOrder = Journey;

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
    ASSERT_TRUE(manager.start("openbox", {"--sm-disable"}, environment(), scratch() + "/openbox.log"));
    ASSERT_TRUE(waitFor([&] { return x().windowManagerRuns(); }, kStep, "the window manager"));

    Simulator simulator(*this);
    ASSERT_TRUE(plugIn(simulator, {"--firmware", "200"}));
    ASSERT_TRUE(fake.commandWithFile("answer check_firmware", kFirmwareOffered));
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

} // namespace
} // namespace e2e
