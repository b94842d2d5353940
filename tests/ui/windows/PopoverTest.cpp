// The device information popover: its rules (charge, voltage, status, name
// shortening), its opening from the logo, the gauge's opening check and
// refresh on the simulated Vorel, its look and its keys.
#include "ui/windows/VorelPopover.h"

#include "ui/controls/ControlPaint.h"
#include "ui/controls/RoundButton.h"
#include "Screenshot.h"
#include "ui/windows/SmallWindowLook.h"
#include "WindowsTestSupport.h"
#include "controls/ControlProbes.h"

#include <QPointer>
#include <QTest>

namespace {

using namespace wtest;

// Checks the device popover in two stages: first its static rules for charge, voltage, status and
// name length, which need no window, then the real window on a simulated device. The simulator is
// given its values before it is started, and its device object is handed to the host that the
// popover reads from. The battery's millivolts pass through the charge rule into the gauge, so the
// window tests reuse that rule for their expected values. Closing only schedules deletion, so the
// tests deliver the deferred deletes themselves before checking that a popover is gone.
TEST(PopoverRules, ChargeVoltageAndStatus)
{
    // The charge is linear between 3450 and 4100 mV and held at 0 and 100 outside: 3775 is 325 of
    // 650, so 50. The -1 of an unread voltage also gives 0.
    const struct {
        qint64 mV;
        double percent;
    } charges[] = {{-1, 0}, {3400, 0}, {3450, 0}, {3775, 50}, {4100, 100}, {4200, 100}};
    for (const auto& c : charges)
        EXPECT_DOUBLE_EQ(VorelPopover::ChargePercent(c.mV), c.percent) << c.mV;
    EXPECT_DOUBLE_EQ(VorelPopover::ChargePercent(3850), 400 * (100.0 / 650.0)); // not rounded

    // Millivolts become volts with two decimals, trailing zeros kept, and the decimal sign follows
    // the locale.
    EXPECT_EQ(VorelPopover::VoltageText(3850, QLocale(QLocale::English)), "3.85 V");
    EXPECT_EQ(VorelPopover::VoltageText(3850, QLocale(QLocale::German)), "3,85 V");
    EXPECT_EQ(VorelPopover::VoltageText(4000, QLocale(QLocale::English)), "4.00 V");

    EXPECT_EQ(VorelPopover::StatusText(0, ""), "Stopped");
    EXPECT_EQ(VorelPopover::StatusText(1, ""), "Paused");
    EXPECT_EQ(VorelPopover::StatusText(2, ""), "Running");
    EXPECT_EQ(VorelPopover::StatusText(3, ""), "");
}

// A name that fits is returned unchanged; otherwise the longest beginning that leaves room for the
// ellipsis is kept. The checks measure with the same font instead of expecting fixed letters, so
// they hold whichever font the system supplies.
TEST(PopoverRules, ANameWiderThanTheLimitIsCutToFitWithTheEllipsis)
{
    const QFont font = ControlPaint::Font("Open Sans", 15);
    const QString ellipsis(QChar(0x2026));
    const QString name = "Frequencies for a long and restful night of sleep";
    const double whole = ControlPaint::TextWidth(font, name);
    EXPECT_EQ(VorelPopover::ShortenedName(name, font, whole), name); // exactly as wide: whole
    EXPECT_EQ(VorelPopover::ShortenedName("", font, VorelPopover::kNameLimit), "");

    // The limits run from a hair too narrow to a small share of the real one, so both slight and
    // heavy cuts are covered.
    for (double limit : {whole - 0.5, whole / 2, double(VorelPopover::kNameLimit) / 3}) {
        SCOPED_TRACE(limit);
        const QString cut = VorelPopover::ShortenedName(name, font, limit);
        ASSERT_TRUE(cut.endsWith(ellipsis));
        // The ellipsis is a single character, so chopping one leaves just the kept part of the
        // name.
        const QString kept = cut.chopped(1);
        EXPECT_TRUE(name.startsWith(kept));
        EXPECT_LE(ControlPaint::TextWidth(font, cut), limit + 0.01);
        // One character more would not have fitted.
        if (kept.size() < name.size()) {
            // The ellipsis takes its share of the limit first, so the next longer beginning is
            // compared with what remains.
            EXPECT_GT(ControlPaint::TextWidth(font, name.left(kept.size() + 1)),
                      limit - ControlPaint::TextWidth(font, ellipsis));
        }
    }
    // Room for less than the ellipsis: the ellipsis alone.
    EXPECT_EQ(VorelPopover::ShortenedName(name, font, 1), ellipsis);
}

class PopoverTest : public ::testing::Test {
protected:
    FreshState state;
    RecordingHost rec;
};

// Opening needs both a started device and the Alt key; a missing condition returns null and leaves
// no popover to find.
TEST_F(PopoverTest, AltClickOnTheLogoOpensItForAnIdentifiedDeviceWithItsValues)
{
    SimDevice device;
    device.sim.setSerialNumber("V-4711");
    device.sim.setHardwareNumber(120);
    // The second field is the voltage in millivolts. The gauge follows it, not the leading 80:
    // 3850 gives 61.5, shown as 62%.
    device.sim.setBattery("80,3850,120");
    device.sim.setExecutionState(1);
    device.sim.setRunningProgramName("Relax");
    QWidget sidebar;
    sidebar.setGeometry(50, 60, 200, 700);
    sidebar.show();
    // The host only borrows the device; the simulator object keeps ownership and must outlive the
    // popover.
    rec.host.Vorel = device.vorel.get();

    // No worker yet, or no Alt: nothing opens.
    EXPECT_EQ(VorelPopover::OpenFromLogo(rec.host, Qt::AltModifier, &sidebar), nullptr);
    ASSERT_TRUE(device.start());
    EXPECT_EQ(VorelPopover::OpenFromLogo(rec.host, Qt::NoModifier, &sidebar), nullptr);
    EXPECT_EQ(VorelPopover::OpenFromLogo(rec.host, Qt::ShiftModifier, &sidebar), nullptr);
    EXPECT_EQ(VorelPopover::Find(), nullptr);

    // The guarded pointer turns null once the popover is deleted, which the end of the test relies
    // on.
    QPointer<VorelPopover> popover = VorelPopover::OpenFromLogo(rec.host, Qt::AltModifier, &sidebar);
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(popover->size(), QSize(378, 334));
    EXPECT_EQ(VorelPopover::Find(), popover);
    // Beside the anchor point (the platform may add a frame margin).
    EXPECT_NEAR(popover->x(), sidebar.mapToGlobal(VorelPopover::kAnchorPoint).x(), 3);
    EXPECT_EQ(popover->OKButton()->Caption(), "OK");
    EXPECT_TRUE(popover->VorelCharge()->Enabled());
    EXPECT_DOUBLE_EQ(popover->VorelCharge()->Percentage(), VorelPopover::ChargePercent(3850));
    EXPECT_EQ(popover->VorelCharge()->ShownText(), "Charge 62%");
    EXPECT_EQ(device.vorel->ExecutionState(), kivVorel::Paused);
    EXPECT_EQ(device.vorel->CurrentProgName(), "Relax");

    for (const vtest::Shot& shot : vtest::renderShots(*popover, "vorel-popover")) {
        SCOPED_TRACE(shot.dark ? "dark" : "light");
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {20, 300}), cardColor(popover->size(), shot.dark, {20, 300}), 6));
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {0.5, 0.5}), Qt::white)); // the window behind the card
    }

    popover->OKButton()->Press();
    // No event loop runs here, so the deletion that the button asked for has to be delivered by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(popover);
}

// At opening the gauge is enabled only from firmware 214 on and with a voltage read; otherwise it
// rests disabled at 50. A low voltage is still a reading: 3400 gives an enabled gauge at 0.
TEST_F(PopoverTest, GaugeIsDisabledAtOpeningWithoutFirmware214OrAVoltageAndARefreshEnablesIt)
{
    const struct {
        int firmware;
        const char* battery;
        bool enabled;
        double percent;
    } cases[] = {
        {213, "80,3850,120", false, 50},
        {214, "80,3850,120", true, VorelPopover::ChargePercent(3850)},
        {214, "80,3400,120", true, 0},
        {214, "80,4200,120", true, 100},
        {214, "80,3900", false, 50}, // a reply without current: no voltage read (-1)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firmware << " " << c.battery);
        SimDevice device;
        device.sim.setFirmwareNumber(c.firmware);
        device.sim.setBattery(c.battery);
        ASSERT_TRUE(device.start());
        rec.host.Vorel = device.vorel.get();
        // Never shown: the constructor alone sets the gauge. Declared after the device, the
        // popover is destroyed before it.
        VorelPopover popover(rec.host);
        EXPECT_EQ(popover.VorelCharge()->Enabled(), c.enabled);
        EXPECT_DOUBLE_EQ(popover.VorelCharge()->Percentage(), c.percent);
        EXPECT_EQ(popover.VorelCharge()->ProgressCaption(), "Charge");

        // The periodic refresh always enables the gauge and reads the voltage again.
        popover.RefreshCharge();
        EXPECT_TRUE(popover.VorelCharge()->Enabled());
        // For the reply without a current the voltage is -1, so the refresh moves the gauge from
        // 50 to an enabled 0.
        EXPECT_DOUBLE_EQ(popover.VorelCharge()->Percentage(), VorelPopover::ChargePercent(device.vorel->BatteryMV()));
    }
}

TEST_F(PopoverTest, ReturnEnterAndEscapeCloseItOtherKeysAreLeft)
{
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, true},
        {Qt::Key_Enter, Qt::KeypadModifier, true},
        {Qt::Key_Escape, Qt::NoModifier, true},
        {Qt::Key_X, Qt::NoModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Allocated on the heap because a closing key makes the popover delete itself.
        QPointer<VorelPopover> popover = new VorelPopover(rec.host);
        popover->ShowAt(nullptr, {100, 400});
        EXPECT_FALSE(popover->VorelCharge()->Enabled()); // no device
        // The event is built and sent by hand so that its accepted flag can be read afterwards; it
        // tells whether the popover used the key or left it.
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(popover, &press);
        EXPECT_EQ(press.isAccepted(), c.closes);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(popover.isNull(), c.closes);
        // After a closing key the pointer is already null and this does nothing; after X it
        // removes the popover still open.
        delete popover;
    }
}

} // namespace
