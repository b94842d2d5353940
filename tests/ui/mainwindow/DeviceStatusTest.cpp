// Identification and status of the device: old firmware set aside, the
// silent firmware check, the switched-off question, the busy buttons, the
// battery gauge, and the device heading's three states.
#include "DeviceWindowFixture.h"
#include "TransferWindowFixture.h"

#include "ui/mainwindow/DesktopCanvas.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/windows/SmallWindowHost.h"
#include "ui/windows/VorelPopover.h"
#include "ui/controls/RoundButton.h"
#include "PaintedTexts.h"
#include "QtPrinters.h"
#include "Screenshot.h"
#include "ui/controls/ControlPaint.h"
#include "core/ResourcePaths.h"
#include "core/LocalizedStrings.h"
#include "core/AppProperties.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace mwtest;

namespace {

// Whether some pixel of the logical area is close to the colour.
bool shows(const QImage& image, const QRectF& area, const QColor& color)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels = QRectF(area.topLeft() * ratio, area.size() * ratio).toRect() & image.rect();
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && std::abs(c.red() - color.red()) < 24 && std::abs(c.green() - color.green()) < 24 &&
                std::abs(c.blue() - color.blue()) < 24)
                return true;
        }
    return false;
}

// The build's own translation tables for the time of a test, with the
// application's direction fixed left to right as the program fixes it (its
// windows are never mirrored, whatever Qt's translation says); the user's
// language and the direction are put back at the end.
struct TranslatedRun {
    TranslatedRun()
    {
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        ResourcePaths::SetRoot(QString());
        LocalizedStrings::Reload();
    }
    ~TranslatedRun()
    {
        AppProperties::SetUserLocale(locale);
        QGuiApplication::setLayoutDirection(direction);
    }
    const Qt::LayoutDirection direction = QGuiApplication::layoutDirection();
    const QString locale = AppProperties::UserLocale().identifier();
};

// In Hebrew the heading "my vorel" mixes Hebrew and Latin: it runs right to
// left (as Qt lays such a line out), from the heading's fixed left edge.
TEST_F(DeviceWindow, HebrewDeviceHeadingRunsRightToLeft)
{
    const TranslatedRun translated;
    AppProperties::SetUserLocale(QStringLiteral("he_IL"));
    plugIn();
    ASSERT_TRUE(waitIdentified());
    DesktopCanvas* label = window->VorelControlLabel();
    const QString caption = LocalizedStrings::kcap_myVorel(QStringLiteral("he_IL"));
    ASSERT_TRUE(caption.isRightToLeft()) << caption.toStdString();
    const QFont bold = ControlPaint::Font(AppProperties::BoldFont(), 18);
    const QColor word(0xB4, 0x5E, 0xE9);
    const QRectF area(0, 0, ControlPaint::TextWidth(bold, caption), label->height());
    for (qreal ratio : {1.0, 2.0}) {
        const QImage shot = vtest::renderWidget(*label, false, ratio);
        vtest::saveShot(shot, QStringLiteral("device-heading-hebrew-light@%1x").arg(int(ratio)));
        const auto reference = [&](Qt::LayoutDirection direction) {
            return vtest::textLine(label->size(), ratio, bold, word, QPointF(0, 27), caption, direction);
        };
        const int fromRtl = vtest::inkDifference(shot, reference(Qt::RightToLeft), area, word);
        const int fromLtr = vtest::inkDifference(shot, reference(Qt::LeftToRight), area, word);
        EXPECT_LT(fromRtl, fromLtr / 10) << ratio << ": " << fromRtl << " vs " << fromLtr;
    }
}

// The library heading starts at the end its language reads from: in English
// at the left edge of its canvas, in Hebrew at the right edge; light and
// dark, ratio 1 and 2.
TEST_F(DeviceWindow, TheLibraryHeadingIsAlignedByItsLanguage)
{
    const TranslatedRun translated;
    DesktopCanvas* label = window->LibraryLabel();
    const double width = label->width();
    const QFont bold = ControlPaint::Font(AppProperties::BoldFont(), 18);
    for (const char* locale : {"en_US", "he_IL"}) {
        AppProperties::SetUserLocale(QString::fromLatin1(locale));
        const QString title = LocalizedStrings::kcap_FrequProgLib(QString::fromLatin1(locale));
        const double titleWidth = ControlPaint::TextWidth(bold, title);
        ASSERT_LT(titleWidth, width - 40) << locale;
        const bool rightToLeft = title.isRightToLeft();
        EXPECT_EQ(rightToLeft, QByteArray(locale) == "he_IL");
        for (bool dark : {false, true}) {
            const QColor ink = dark ? QColor(0xAB, 0x4D, 0xFF) : QColor(0xB4, 0x5E, 0xE9);
            for (qreal ratio : {1.0, 2.0}) {
                SCOPED_TRACE(QString("%1 %2@%3").arg(locale, dark ? "dark" : "light").arg(ratio).toStdString());
                const QImage shot = vtest::renderWidget(*label, dark, ratio);
                vtest::saveShot(shot, QStringLiteral("library-heading-%1-%2@%3x")
                                          .arg(QString::fromLatin1(locale), dark ? "dark" : "light")
                                          .arg(int(ratio)));
                // Ink near the edge the heading starts from, none beyond its
                // other end.
                const QRectF near = rightToLeft ? QRectF(width - 12, 0, 12, label->height())
                                                : QRectF(0, 0, 12, label->height());
                const QRectF beyond = rightToLeft ? QRectF(0, 0, width - titleWidth - 8, label->height())
                                                  : QRectF(titleWidth + 8, 0, width - titleWidth - 8, label->height());
                EXPECT_TRUE(shows(shot, near, ink));
                EXPECT_FALSE(shows(shot, beyond, ink));
            }
        }
    }
}

} // namespace

TEST_F(DeviceWindow, OldFirmwareIsSetAsideAndNoCheckIsSent)
{
    sim.setFirmwareNumber(190);
    QStringList asideAtVersion, asideAtIdentification, failedChecks;
    QObject::connect(window->Vorel(), &kivVorel::GotFirmware, [&] {
        asideAtVersion = MainWindowTestSeam(*window).deviceSearch().UnsuccesfulPortnames;
        // The identification that follows within the same command (the stop
        // lets the worker end the command it is in) logs the failed version
        // check and sets the port aside a second time.
        const qsizetype before = logged("Firmware version check failed").size();
        window->Vorel_isVorel(window->Vorel(), true);
        failedChecks = logged("Firmware version check failed").mid(before);
        asideAtIdentification = MainWindowTestSeam(*window).deviceSearch().UnsuccesfulPortnames;
    });
    plugIn();
    ASSERT_TRUE(waitStopped());
    EXPECT_EQ(asideAtVersion, QStringList{port().name});
    EXPECT_TRUE(MainWindowTestSeam(*window).deviceSearch().PossiblePorts.isEmpty());
    EXPECT_TRUE(fake.requests("check_firmware").isEmpty());
    EXPECT_EQ(failedChecks, QStringList{"Firmware version check failed 1.90"});
    EXPECT_EQ(asideAtIdentification, (QStringList{port().name, port().name}));

    // An empty version is never too old and sends nothing either.
    MainWindowTestSeam(*window).SetPossiblePorts({""});
    window->Vorel_GotFirmware(window->Vorel(), "");
    EXPECT_EQ(MainWindowTestSeam(*window).deviceSearch().PossiblePorts, QStringList{""});
    window->Vorel_GotFirmware(window->Vorel(), "1.98");
    EXPECT_TRUE(MainWindowTestSeam(*window).deviceSearch().PossiblePorts.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(fake.requests("check_firmware").isEmpty());
}

TEST_F(DeviceWindow, RejectedDevicesAreSetAsideOnceWithOrWithoutAnIdentification)
{
    // A device whose authentication fails: the handshake handler alone sets
    // the port aside and no identification follows. A device without a
    // readable firmware version fails the handshake the same way, and then
    // the identification with False follows (driven here right after the
    // handshake): it finds nothing left to remove, lists the port no second
    // time and disables the transfer buttons.
    sim.setAuthMode(VorelSimulator::AuthMode::WrongRule);
    for (bool noVersion : {false, true}) {
        SCOPED_TRACE(noVersion ? "no firmware version" : "authentication fails");
        MainWindowTestSeam(*window).deviceSearch().UnsuccesfulPortnames.clear(); // a new search
        QStringList asideAtHandshake, asideAtIdentification, candidatesAtHandshake;
        int identifications = 0;
        bool packEnabledAtIdentification = true;
        const auto identification = QObject::connect(window->Vorel(), qOverload<bool>(&kivVorel::isVorel),
                                                     [&] { ++identifications; });
        const auto handshake = QObject::connect(window->Vorel(), qOverload<bool>(&kivVorel::VorelHandshake), [&] {
            asideAtHandshake = MainWindowTestSeam(*window).deviceSearch().UnsuccesfulPortnames;
            candidatesAtHandshake = MainWindowTestSeam(*window).deviceSearch().PossiblePorts;
            if (noVersion) {
                window->Vorel_DeviceBusy(window->Vorel(), false); // the quick-pack button on
                window->Vorel_isVorel(window->Vorel(), false);
                asideAtIdentification = MainWindowTestSeam(*window).deviceSearch().UnsuccesfulPortnames;
                packEnabledAtIdentification = window->PackPanel1()->PackButton()->Enabled();
            }
        });
        const qsizetype handshakesBefore = logged("handshake: False").size();
        plugIn();
        ASSERT_TRUE(waitStopped());
        QObject::disconnect(handshake);
        QObject::disconnect(identification);
        const QString port = this->port().name;
        EXPECT_EQ(logged("handshake: False").size(), handshakesBefore + 1);
        EXPECT_EQ(asideAtHandshake.join('|').toStdString(), port.toStdString());
        EXPECT_TRUE(candidatesAtHandshake.isEmpty());
        EXPECT_EQ(identifications, 0);
        if (noVersion) {
            EXPECT_EQ(asideAtIdentification.join('|').toStdString(), port.toStdString());
            EXPECT_FALSE(packEnabledAtIdentification);
        }
        unplug();
    }
}

TEST_F(DeviceWindow, CurrentFirmwareSendsOneSilentLiveCheck)
{
    sim.setFirmwareNumber(200);
    fake.setAnswer("check_firmware", R"({"code":200,"message":"success","status":"error","firmware_version":"2.00"})");
    plugIn();
    ASSERT_TRUE(waitIdentified());
    ASSERT_TRUE(waitFor([this] { return !logged("Firmware up to date").isEmpty(); }));
    const auto requests = fake.requests("check_firmware");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("kind"), "Live");
    EXPECT_EQ(requests[0].header("firmware_version"), "2.00");
    // Silent: the answer without newer firmware shows nothing.
    EXPECT_TRUE(notices().isEmpty());
}

TEST_F(DeviceWindow, SwitchedOffDeviceIsAskedAboutOnceAndRetryResumes)
{
    // The first command lines meet a device that is switched off.
    sim.setFault(VorelSimulator::Fault::SwitchedOff, 1);
    answer = [this](VorelMessageDialog&) {
        // A second report while the question is open asks nothing more.
        window->Vorel_DeviceIsOff(window->Vorel(), "again");
        return QStringLiteral("Retry");
    };
    plugIn();
    ASSERT_TRUE(waitIdentified());
    EXPECT_EQ(questions, QStringList{"vorel is not switched on"});
    EXPECT_EQ(logged("device is switched off").size(), 2);
}

TEST_F(DeviceWindow, DeviceOffQuitStopsAndClosesButAnUnansweredQuestionOnlyStops)
{
    window->show();
    vorel().Start();
    const struct {
        QString answer;
        bool windowOpen;
    } cases[] = {{"", true}, {"Quit", false}};
    for (const auto& c : cases) {
        window->show();
        if (!vorel().TaskRunning())
            vorel().Start();
        answer = [&c](VorelMessageDialog&) { return c.answer; };
        window->Vorel_DeviceIsOff(window->Vorel(), "test");
        EXPECT_TRUE(waitStopped()) << qPrintable(c.answer);
        EXPECT_EQ(window->isVisible(), c.windowOpen) << qPrintable(c.answer);
    }
}

TEST_F(DeviceWindow, BusyAndFirmwareInstallationDecideTheTransferButtons)
{
    RoundButton* load = window->LoadButton();
    RoundButton* del = window->DeleteButton();
    RoundButton* pack = window->PackPanel1()->PackButton();
    const auto states = [&] { return QList<bool>{load->Enabled(), del->Enabled(), pack->Enabled()}; };

    window->Vorel_DeviceBusy(window->Vorel(), true);
    EXPECT_EQ(states(), (QList<bool>{false, false, false}));
    // Not busy, nothing selected anywhere: only the quick pack.
    window->Vorel_DeviceBusy(window->Vorel(), false);
    EXPECT_EQ(states(), (QList<bool>{false, false, true}));
    // A selected device program enables Delete.
    auto program = VorelProgram::Create("Sleep", "", 3, {}, false, true, 1, 0, 7);
    window->VorelProgramControl1()->AddProgram(program, 1);
    window->Vorel_DeviceBusy(window->Vorel(), false);
    EXPECT_EQ(states(), (QList<bool>{false, true, true}));

    // From the start to the end of a firmware installation nothing enables them.
    window->Vorel_FirmwareInstalling(window->Vorel());
    EXPECT_EQ(states(), (QList<bool>{false, false, false}));
    window->Vorel_DeviceBusy(window->Vorel(), false);
    EXPECT_EQ(states(), (QList<bool>{false, false, false}));
    window->Vorel_FirmwareInstalled(window->Vorel(), true);
    window->Vorel_DeviceBusy(window->Vorel(), false);
    EXPECT_EQ(states(), (QList<bool>{false, true, true}));

    // A rejected identification and a disconnection disable all three.
    window->Vorel_isVorel(window->Vorel(), false);
    EXPECT_EQ(states(), (QList<bool>{false, false, false}));
    window->Vorel_DeviceBusy(window->Vorel(), false);
    window->Vorel_DeviceDisconnected(window->Vorel(), true);
    EXPECT_EQ(states(), (QList<bool>{false, false, false}));
}

TEST_F(DeviceWindow, BatteryGaugeFollowsTheVoltage)
{
    SmallWindowHost host;
    host.MainWindow = window.get();
    host.Vorel = window->Vorel();
    host.QuentaAPI = window->QuentaAPI();
    auto* popover = new VorelPopover(host);
    // No voltage read yet (-1): the opening leaves the gauge disabled at 50;
    // the window's periodic refresh enables it and shows 0.
    ASSERT_EQ(vorel().BatteryMV(), -1);
    EXPECT_FALSE(popover->VorelCharge()->Enabled());
    EXPECT_EQ(popover->VorelCharge()->Percentage(), 50);
    window->Vorel_PeriodicAction(window->Vorel());
    EXPECT_TRUE(popover->VorelCharge()->Enabled());
    EXPECT_EQ(popover->VorelCharge()->Percentage(), 0);

    const struct {
        const char* battery;
        qint64 milliVolts;
        double percent;
        const char* charge;   // the "Battery Charge" line's detail, none for a charge of -1
        const char* amperage; // the "Battery Amperage" line's detail
    } cases[] = {{"80,3300,10", 3300, 0, "80%", "10 mA, "},
                 {"80,3775,10", 3775, 50, "80%", "10 mA, "},
                 {"95,4200,-20", 4200, 100, "95%", "-20 mA, "},
                 {"3600", 3600, 150 * (100.0 / 650), nullptr, nullptr}};
    const auto linesFrom = [this](qsizetype from, const QString& message) {
        QStringList details;
        for (qsizetype i = from; i < logs.size(); ++i)
            if (logs[i].TextValue == message)
                details << logs[i].DeviceID;
        return details;
    };
    // A short period instead of leaps of the clock: a leap while a reply is
    // on its way would count as the device's time-out.
    vorel().PeriodicActionPeriod_ms = 1000;
    plugIn();
    ASSERT_TRUE(waitIdentified());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.battery);
        sim.setBattery(c.battery);
        const qint64 before = logged("Battery Voltage").size();
        ASSERT_TRUE(waitFor(
            [&] { return logged("Battery Voltage").size() > before && vorel().BatteryMV() == c.milliVolts; }));
        const qsizetype from = logs.size();
        window->Vorel_PeriodicAction(window->Vorel());
        EXPECT_TRUE(popover->VorelCharge()->Enabled());
        EXPECT_NEAR(popover->VorelCharge()->Percentage(), c.percent, 1e-9);
        EXPECT_EQ(linesFrom(from, "Battery Voltage"), QStringList{QString::number(c.milliVolts) + " mV"});
        EXPECT_EQ(linesFrom(from, "Battery Charge"), c.charge ? QStringList{c.charge} : QStringList{});
        EXPECT_EQ(linesFrom(from, "Battery Amperage"), c.amperage ? QStringList{c.amperage} : QStringList{});
    }
}

TEST_F(DeviceWindow, DeviceHeadingShowsItsThreeStatesInBothAppearances)
{
    DesktopCanvas* label = window->VorelControlLabel();
    const QColor word[] = {QColor(0xB45EE9), QColor(0xAB4DFF)};
    const QColor searching[] = {QColor(0xFF8C00), QColor(0xFFA500)};
    const QColor notConnected[] = {QColor(0xFF0000), QColor(0xDC143C)};
    const QRectF first(0, 8, 50, 24), rest(60, 8, 200, 24);
    const auto check = [&](const QString& name, const QColor* status) {
        for (const vtest::Shot& shot : vtest::renderShots(*label, "device-heading-" + name)) {
            const int dark = shot.dark ? 1 : 0;
            EXPECT_TRUE(shows(shot.image, first, word[dark])) << qPrintable(name) << dark << shot.ratio;
            EXPECT_TRUE(shows(shot.image, rest, status[dark])) << qPrintable(name) << dark << shot.ratio;
            for (const QColor* other : {searching, notConnected}) {
                if (other != status) {
                    EXPECT_FALSE(shows(shot.image, rest, other[dark])) << qPrintable(name) << dark;
                }
            }
        }
    };
    check("not-connected", notConnected);
    vorel().Start();
    check("searching", searching);
    vorel().Stop();
    ASSERT_TRUE(waitStopped());
    sim.setSlot(4, transfertest::deviceSlot("Alpha", 10));
    sim.setSlot(9, transfertest::deviceSlot("Beta", 11));
    plugIn();
    ASSERT_TRUE(waitIdentified());
    check("identified", word);
    // Identified: the device's programs out of its 30 slots.
    EXPECT_EQ(vtest::paintedTexts([&](QPainter& g) { window->VorelControlLabel_Paint(label, g); }),
              (QStringList{"my vorel", "(2/30)"}));

    // The click opens the manual installation's file dialog only with Shift
    // and Control held (the dialog answers "": cancelled).
    chosenFile.clear();
    const auto clickWith = [&](Qt::KeyboardModifiers held) {
        modifiers = held;
        return window->VorelControlLabel_MouseDown(label, 1, 1);
    };
    EXPECT_FALSE(clickWith(Qt::ShiftModifier));
    EXPECT_FALSE(clickWith(Qt::ControlModifier));
    EXPECT_EQ(filesAsked, 0);
    EXPECT_TRUE(clickWith(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    EXPECT_EQ(filesAsked, 1);
}

TEST_F(DeviceWindow, AltClickOnTheLogoOpensThePopoverBesideIt)
{
    window->show();
    plugIn();
    ASSERT_TRUE(waitIdentified());
    DesktopCanvas* canvas = window->BackgroundCanvas();
    const auto clickLogo = [&](Qt::KeyboardModifiers held) {
        modifiers = held;
        ASSERT_EQ(MainWindow::SidebarButtonAt(60, 60), 0);
        // Two steps: a move to where the pointer is already reports nothing.
        QTest::mouseMove(canvas, QPoint(61, 60));
        QTest::mouseMove(canvas, QPoint(60, 60));
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(60, 60));
    };
    clickLogo(Qt::NoModifier);
    EXPECT_EQ(VorelPopover::Find(), nullptr);
    clickLogo(Qt::AltModifier);
    QPointer<VorelPopover> popover = VorelPopover::Find();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_NEAR(popover->x(), canvas->mapToGlobal(VorelPopover::kAnchorPoint).x(), 3);
    // It shows the identified device's charge.
    EXPECT_TRUE(popover->VorelCharge()->Enabled());
    EXPECT_DOUBLE_EQ(popover->VorelCharge()->Percentage(), VorelPopover::ChargePercent(vorel().BatteryMV()));
    popover->close();
}
