// The preferences window: switches that store at once, the offline switch
// against the fake service, OK's library refresh and device sort, the keys,
// and the brightness slider on the simulated Vorel.
#include "ui/windows/VorelPrefsWindow.h"

#include "ui/controls/ControlPaint.h"
#include "controls/ControlProbes.h"
#include "core/LocalizedStrings.h"
#include "ui/controls/RoundButton.h"
#include "Screenshot.h"
#include "SlotPrograms.h"
#include "ui/windows/SmallWindowLook.h"
#include "ui/controls/VorelCheckbox.h"
#include "ui/controls/VorelSlider.h"
#include "WindowsTestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

namespace {

using namespace wtest;

// Each test opens the one shared window on a host that writes down its calls, flips switches or
// moves the slider, and then compares the stored preferences, the recorded calls and the lines the
// simulated device received. The host has to be filled in before the window opens, because the
// opening already reads the offline state and the device from it. OK only schedules the window's
// deletion, so flushDeletes has to follow before a test asks whether a window still exists or
// opens a fresh one. Tests with a device delete the window, or press OK, while that device still
// lives.
void flushDeletes()
{
    // No event loop runs between the steps of a test, so deferred deletions would stay queued. The
    // null receiver takes in those of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class PrefsWindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A failed ASSERT leaves the test body early with its window still open. Deleting it here
        // keeps it from reaching the next test, and happens before rec, whose host it was opened
        // on, is destroyed.
        if (VorelPrefsWindow* w = VorelPrefsWindow::Existing())
            delete w;
    }
    VorelPrefsWindow* open() { return VorelPrefsWindow::ShowShared(rec.host); }
    static void toggle(VorelCheckbox* box) { box->SetValue(!box->Value()); }

    // Declared before rec, so the preferences are reset before the host is built and again only
    // after it is gone.
    FreshState state;
    RecordingHost rec;
};

TEST_F(PrefsWindowTest, OpeningStoresTheSwitchesOnceAndPlacesTheWindowOverTheMainWindow)
{
    QWidget mainWindow;
    mainWindow.setGeometry(100, 100, 1000, 800);
    rec.host.MainWindow = &mainWindow;
    // Set against the other switches, which start without a stored value, so a window that ignored
    // the stored value would show up.
    AppProperties::Prefs().SetValue("UseSystemBrowser", true);
    rec.offline = true;

    VorelPrefsWindow* w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(VorelPrefsWindow::Shared(rec.host), w); // one instance
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->size(), QSize(478, 320));
    // Across, the window is centred: (1000 - 478) / 2 = 261. Down, it takes a third of the spare
    // height: (800 - 320) / 3 = 160.
    EXPECT_EQ(w->pos(), QPoint(100 + 261, 100 + 160));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(w->Title(), "Preferences");
    EXPECT_EQ(w->OKButton()->Caption(), "OK");

    // The stored values are written again, nothing else changes.
    EXPECT_EQ(FreshState::pref("UseSystemBrowser"), "True");
    // pref() gives "<missing>" for a key that was never stored, so "False" proves that opening
    // wrote the default.
    EXPECT_EQ(FreshState::pref("SortVorelPrograms"), "False");
    EXPECT_EQ(FreshState::pref("SortLibrary"), "False");
    EXPECT_TRUE(w->UseSystemBrowserSwitch()->Value());
    EXPECT_TRUE(w->OfflineModeSwitch()->Value());
    EXPECT_FALSE(w->SortProgsSwitch()->Value());
    EXPECT_EQ(w->SortProgsSwitch()->Caption(), "Sort vorel Programs Alphabetically");
    // The offline switch came up on from the host's state, and setting it up must not call
    // SetOfflineMode back.
    EXPECT_TRUE(rec.calls.isEmpty()) << rec.calls.join(", ").toStdString();

    // No device: the slider stays disabled at 1, placed after its label with
    // its right edge kept.
    VorelSlider* slider = w->VorelBrightness();
    EXPECT_FALSE(slider->Enabled());
    EXPECT_EQ(slider->Value(), 1);
    // The label's width depends on the font and the language, so the expected position is measured
    // instead of fixed.
    const double label = ControlPaint::TextWidth(ControlPaint::Font(AppProperties::StandardFont(), 15),
                                                 LocalizedStrings::kcap_DisplayBrightness(""));
    EXPECT_EQ(slider->x(), int(37 + label + 24));
    EXPECT_GE(slider->x() + slider->width(), 440);
    EXPECT_LE(slider->x() + slider->width(), 441);

    // A switch stores the moment it is toggled.
    toggle(w->SortLibSwitch());
    EXPECT_EQ(FreshState::pref("SortLibrary"), "True");

    // The look: the gradient shows at the corner, the card inside it.
    for (const vtest::Shot& shot : vtest::renderShots(*w, "prefs-window")) {
        SCOPED_TRACE(shot.dark ? "dark" : "light");
        const MessageFace::Palette& p = shot.dark ? MessageFace::Dark() : MessageFace::Light();
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {0.5, 0.5}), p.gradientTop, 6));
        // The card may carry a picture over its fill, so cardColor paints the expected colour for
        // this very point.
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {20, 290}), cardColor(w->size(), shot.dark, {20, 290}), 6));
    }

    // OK closes and deletes the window; the next use makes a fresh one.
    w->OKButton()->Press();
    flushDeletes();
    EXPECT_EQ(VorelPrefsWindow::Existing(), nullptr);
}

TEST_F(PrefsWindowTest, LibraryIsRebuiltOnlyWhenItsSortingDiffersFromTheOpening)
{
    // The stored sorting carries over between rounds, so the comparison is with the value at
    // opening and not with "off". One toggle leaves it on; the round of two then opens with on,
    // goes off and on again, and needs no refresh; the round of three ends at off and needs one.
    for (int toggles : {0, 1, 2, 3}) {
        SCOPED_TRACE(toggles);
        rec.calls.clear();
        VorelPrefsWindow* w = open();
        for (int i = 0; i < toggles; ++i)
            toggle(w->SortLibSwitch());
        w->OKButton()->Press();
        flushDeletes();
        EXPECT_EQ(rec.calls, toggles % 2 ? QStringList{"RefreshLibrary"} : QStringList{});
    }
}

TEST_F(PrefsWindowTest, ReturnEnterAndEscapePressOKOtherKeysAreLeft)
{
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, true},
        {Qt::Key_Enter, Qt::KeypadModifier, true},
        {Qt::Key_Escape, Qt::NoModifier, true},
        {Qt::Key_A, Qt::NoModifier, false},
        {Qt::Key_Space, Qt::NoModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        VorelPrefsWindow* w = open();
        // Each key sees the library sorting changed, so a press of OK shows.
        toggle(w->SortLibSwitch());
        // Cleared after the toggle, so that what is counted below comes from the key alone.
        rec.calls.clear();
        QTest::keyClick(w, c.key, c.modifiers);
        flushDeletes();
        EXPECT_EQ(VorelPrefsWindow::Existing() == nullptr, c.closes);
        EXPECT_EQ(rec.calls.size(), c.closes ? 1 : 0);
        // A key that does not close leaves the window open, and the next round would get the same
        // one back. After a closing key this deletes null, which does nothing.
        delete VorelPrefsWindow::Existing();
    }
}

TEST_F(PrefsWindowTest, GoingOnlineAsksForTheNewsOnceGoingOfflineSendsNothing)
{
    FakeService service;
    rec.host.QuentaAPI = &service.api;
    VorelPrefsWindow* w = open();

    w->OfflineModeSwitch()->SetValue(true);
    EXPECT_EQ(rec.calls, QStringList{"SetOfflineMode 1"});
    // Transfers are counted as they are queued, so zero can be checked at once without waiting for
    // the fake.
    EXPECT_EQ(service.added, 0);
    w->OfflineModeSwitch()->SetValue(true); // the same value again: nothing
    EXPECT_EQ(rec.calls.size(), 1);

    w->OfflineModeSwitch()->SetValue(false);
    EXPECT_EQ(rec.calls, (QStringList{"SetOfflineMode 1", "SetOfflineMode 0"}));
    EXPECT_EQ(service.added, 1);
    const auto requests = service.waitForRequests("news");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].problems.isEmpty()) << requests[0].problems.join("; ").toStdString();
}

// --- On the simulated device ---------------------------------------------------

class PrefsOnDevice : public PrefsWindowTest {
protected:
    // The device is put into the host first, since the slider takes its state and value from it
    // while the window opens.
    VorelPrefsWindow* openOn(SimDevice& device)
    {
        rec.host.Vorel = device.vorel.get();
        return open();
    }
};

TEST_F(PrefsOnDevice, SliderNeedsFirmware214AndSendsTheBrightnessItOpensWith)
{
    // 213 and 214 stand on both sides of the firmware limit. Brightness 1 and 0 both show as 1,
    // the value the slider also has without a device, and so send nothing.
    const struct {
        int firmware;
        int brightness;
        bool enabled;
        double shown;
        QStringList sent;
    } cases[] = {
        {213, 50, false, 1, {}},
        {214, 50, true, 50, {":w20=50,"}},
        {1000, 50, true, 50, {":w20=50,"}},
        {214, 1, true, 1, {}},
        {214, 0, true, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firmware << " " << c.brightness);
        SimDevice device;
        device.sim.setFirmwareNumber(c.firmware);
        device.sim.setBrightness(c.brightness);
        ASSERT_TRUE(device.start());
        VorelPrefsWindow* w = openOn(device);
        EXPECT_EQ(w->VorelBrightness()->Enabled(), c.enabled);
        EXPECT_EQ(w->VorelBrightness()->Value(), c.shown);
        // The marker 77 differs from every brightness in the table, so it cannot be taken for a
        // line the window sent.
        EXPECT_EQ(device.brightnessLinesBefore(77), c.sent);
        // The device ends with this round, so the window opened on it has to go first.
        delete w;
    }
}

TEST_F(PrefsOnDevice, DraggingSendsOneCommandPerChangeOfTheWholeNumber)
{
    SimDevice device;
    device.sim.setBrightness(5);
    ASSERT_TRUE(device.start());
    VorelPrefsWindow* w = openOn(device);
    VorelSlider* slider = w->VorelBrightness();
    ASSERT_TRUE(slider->Enabled());
    // Also empties the received lines, so the later comparison holds the drag's commands alone.
    EXPECT_EQ(device.brightnessLinesBefore(78), QStringList{":w20=5,"});

    // Positions for values: a press, small moves inside one whole number, a
    // jump over several, and the release.
    const auto xFor = [&](double value) {
        // Value 1 lies at x = 4 and value 100 at 4 plus the width less the height.
        return 4 + (value - 1) / 99 * (slider->width() - slider->height());
    };
    // Starting from 5, the whole numbers run 40, 40, 41, 41, 47, 47, 30, 30, so about four
    // commands are due for eight positions. Rounding to pixels can shift a value slightly.
    const double path[] = {40.2, 40.4, 41.1, 41.3, 47, 47.2, 30, 30.1};
    QStringList expected;
    double last = slider->Value();
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(int(xFor(path[0])), 10));
    QList<int> xs;
    for (double v : path)
        xs << int(std::round(xFor(v)));
    for (qsizetype i = 1; i < xs.size(); ++i) {
        // A move has no button that caused it; the left button is passed as held, which makes it a
        // drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(xs[i], 10), slider->mapToGlobal(QPointF(xs[i], 10)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(slider, &move);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(xs.last(), 10));
    for (int x : xs) {
        // The expected value comes from the pixel really used, not from the path, and repeats of
        // the last whole number are dropped.
        const double v = std::round(slider->XPosToValue(x));
        if (v != last)
            expected << QStringLiteral(":w20=%1,").arg(v);
        last = v;
    }
    ASSERT_GE(expected.size(), 3); // the path crosses several whole numbers
    EXPECT_LT(expected.size(), xs.size());
    EXPECT_EQ(device.brightnessLinesBefore(79), expected);
    delete w;
}

TEST_F(PrefsOnDevice, SortingSwitchedOnSortsAnIdentifiedDeviceButNotALaterOne)
{
    const auto zulu = stest::libraryProgram("Zulu", 11, 3);
    const auto alpha = stest::libraryProgram("Alpha", 12, 3);

    // No worker yet: OK keeps the preference only; the device that connects
    // later keeps its order.
    {
        SimDevice later;
        later.putProgram(1, zulu);
        later.putProgram(2, alpha);
        VorelPrefsWindow* w = openOn(later);
        w->SortProgsSwitch()->SetValue(true);
        w->OKButton()->Press();
        flushDeletes();
        EXPECT_EQ(FreshState::pref("SortVorelPrograms"), "True");
        ASSERT_TRUE(later.start());
        // The returned lines are not needed: the marker is a barrier, and once it arrives whatever
        // was queued before it has been sent.
        later.brightnessLinesBefore(80);
        EXPECT_EQ(later.sim.slot(1).name, "Zulu");
    }

    // Identified: off to on sorts once, on to off sends nothing.
    AppProperties::Prefs().SetValue("SortVorelPrograms", false);
    SimDevice device;
    device.putProgram(1, zulu);
    device.putProgram(2, alpha);
    ASSERT_TRUE(device.start());
    QStringList progress;
    QObject::connect(device.vorel.get(), &kivVorel::Progress,
                     [&](const QString& caption, double percent) { progress << caption + QString::number(percent); });
    VorelPrefsWindow* w = openOn(device);
    w->SortProgsSwitch()->SetValue(true);
    w->OKButton()->Press();
    flushDeletes();
    // Errors go into the same list, so they appear in the message of a failed wait and also break
    // the check for an empty list at the end.
    QObject::connect(device.vorel.get(), &kivVorel::ExceptionOccurred,
                     [&](ExceptionRef e, const QString& where) { progress << e->message() + " @" + where; });
    // The read of 30 slots and the sort take a while on a loaded machine with
    // an instrumented build; the bound only catches a hang.
    ASSERT_TRUE(waitUntil([&] { return device.sim.slot(1).name == "Alpha" && progress.contains("Sort100"); }, 90000))
        << progress.join(", ").toStdString();
    // The last progress report can come before the worker is done, and the next part needs it
    // idle.
    ASSERT_TRUE(waitUntil([&] { return !device.vorel->isBusy(); }));
    EXPECT_EQ(device.sim.slot(2).name, "Zulu");

    progress.clear();
    w = openOn(device);
    w->SortProgsSwitch()->SetValue(false);
    w->OKButton()->Press();
    // The marker follows anything OK queued, so a sort would have reported its progress by now.
    device.brightnessLinesBefore(81);
    EXPECT_TRUE(progress.isEmpty()) << progress.join(", ").toStdString();
}

} // namespace
