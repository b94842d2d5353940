// What a user meets first, on the simulated device: the disclaimer stays
// until the user has read it, and the device popover opens beside the
// sidebar.
#include "DeviceWindowFixture.h"

#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "core/LocalizedStrings.h"
#include "Screenshot.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "ui/windows/VorelPopover.h"

#include <QPainter>
#include <QTest>

using namespace mwtest;

namespace {

// The window with its disclaimer and library notices as real windows.
class FirstContact : public DeviceWindow {
protected:
    void SetUp() override
    {
        // The preferences of this test's data folder: a first start.
        AppProperties::Reset();
        realLastingMessages = true;
        DeviceWindow::SetUp();
    }
    void TearDown() override
    {
        DeviceWindow::TearDown();
        AppProperties::Reset();
    }

    static VorelMessage* disclaimer()
    {
        for (VorelMessage* notice : notices())
            if (notice->Title() == LocalizedStrings::kcap_Disclaimer(QString()))
                return notice;
        return nullptr;
    }
    static bool disclaimerRead()
    {
        DazurevoSettings& prefs = AppProperties::Prefs();
        return prefs.HasKey("DontShowDisclaimer") &&
               prefs.GetValue("DontShowDisclaimer").toString() == QLatin1String("True");
    }
};

} // namespace

// The disclaimer stays open through the identification's closing of the
// notices and through a service error's question; it counts as read only
// when the user closes it with its OK (here: its Return key).
TEST_F(FirstContact, DisclaimerStaysUntilTheUserClosesItAndOnlyThenCountsAsRead)
{
    ASSERT_NE(disclaimer(), nullptr) << "a first start shows the disclaimer";
    EXPECT_FALSE(disclaimerRead());

    plugIn();
    ASSERT_TRUE(waitIdentified());
    ASSERT_NE(disclaimer(), nullptr) << "closed by the device identification";

    const QString offline = LocalizedStrings::kcap_continueOffline(QString());
    answer = [&](VorelMessageDialog&) { return offline; };
    window->QuentaAPI_Error(window->QuentaAPI(), nullptr, RuntimeException(QStringLiteral("refused"), -6));
    ASSERT_EQ(questions.size(), 1) << "the service error's question";
    ASSERT_NE(disclaimer(), nullptr) << "closed by the service error's question";
    EXPECT_FALSE(disclaimerRead());

    // Escape does not end a message with one button; Return presses its OK.
    QTest::keyClick(disclaimer(), Qt::Key_Escape);
    ASSERT_NE(disclaimer(), nullptr);
    EXPECT_FALSE(disclaimerRead());
    QTest::keyClick(disclaimer(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(disclaimer(), nullptr);
    EXPECT_TRUE(disclaimerRead());
}

// A device whose firmware version is unreadable (NUL bytes for its digits):
// the user is told, and the disconnection that follows leaves the message
// open until its OK.
TEST_F(FirstContact, TheMessageAboutAnUnreadableDeviceStaysUntilItsOK)
{
    AppProperties::Prefs().SetValue("DontShowDisclaimer", "True");
    for (VorelMessage* notice : notices())
        notice->close();
    sim.setFault(VorelSimulator::Fault::NulReply, 1);
    plugIn();
    const QString title = LocalizedStrings::kcap_NoVorelConnected(QString());
    const auto message = [&]() -> VorelMessage* {
        for (VorelMessage* notice : notices())
            if (notice->Title() == title)
                return notice;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return message() != nullptr; }));
    EXPECT_EQ(message()->Message(), LocalizedStrings::ktxt_NoVorelConnected(QString()));
    ASSERT_TRUE(waitStopped());
    QCoreApplication::processEvents();
    ASSERT_NE(message(), nullptr) << "closed by the disconnection";
    EXPECT_FALSE(identified());
    QTest::keyClick(message(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(message(), nullptr);
}

// A disclaimer the program closed (the window went away with it) is shown
// again at the next opening.
TEST_F(FirstContact, DisclaimerNotClosedByTheUserShowsAgainAtTheNextOpening)
{
    ASSERT_NE(disclaimer(), nullptr);
    window.reset();
    for (VorelMessage* notice : notices())
        notice->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(disclaimerRead());
    MainWindowServices services;
    services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
    window = std::make_unique<MainWindow>(services, clock);
    ASSERT_NE(disclaimer(), nullptr);
    EXPECT_TRUE(DeviceWindow::press(disclaimer(), LocalizedStrings::kcap_OK(QString())));
    EXPECT_TRUE(disclaimerRead());
}

// Alt with a click on the logo of an identified device: the popover opens
// beside the sidebar, its left edge at (105, 52) of the sidebar's canvas and
// level with that point, below the menu bar (not over the title and menu
// bars at the top of the screen).
TEST_F(FirstContact, DevicePopoverOpensBesideTheSidebarAtTheLogo)
{
    AppProperties::Prefs().SetValue("DontShowDisclaimer", "True");
    window->setGeometry(200, 150, 1000, 760);
    window->show();
    QCoreApplication::processEvents();
    plugIn();
    ASSERT_TRUE(waitIdentified());

    DesktopCanvas* canvas = window->BackgroundCanvas();
    const auto pressLogo = [&] {
        window->BackgroundCanvas_MouseMove(canvas, 60, 50);
        ASSERT_TRUE(window->BackgroundCanvas_MouseDown(canvas, 60, 50));
        window->BackgroundCanvas_MouseUp(canvas, 60, 50);
    };
    pressLogo();
    EXPECT_EQ(VorelPopover::Find(), nullptr) << "no Alt";
    modifiers = Qt::AltModifier;
    pressLogo();
    QPointer<VorelPopover> popover = VorelPopover::Find();
    ASSERT_TRUE(popover);
    EXPECT_EQ(window->getVorelPopover(), popover);
    EXPECT_TRUE(popover->isVisible());

    const QPoint anchor = canvas->mapToGlobal(VorelPopover::kAnchorPoint);
    const QRect frame = popover->frameGeometry();
    EXPECT_NEAR(frame.left(), anchor.x(), 3); // the platform may add a frame margin
    EXPECT_GE(frame.top(), canvas->mapToGlobal(QPoint(0, 0)).y()) << "over the menu bar";
    EXPECT_LE(frame.top(), anchor.y());
    EXPECT_GT(frame.bottom(), anchor.y());

    // The window with the popover on it, light and dark, ratio 1 and 2.
    const QPoint offset = popover->pos() - window->mapToGlobal(QPoint(0, 0));
    for (bool dark : {false, true})
        for (qreal ratio : {1.0, 2.0}) {
            QImage picture = vtest::renderWidget(*window, dark, ratio);
            const QImage card = vtest::renderWidget(*popover, dark, ratio);
            {
                QPainter g(&picture);
                g.drawImage(offset, card);
            }
            vtest::saveShot(picture, QStringLiteral("first-contact-device-popover-%1@%2x")
                                         .arg(dark ? "dark" : "light")
                                         .arg(int(ratio)));
        }
    popover->close();
}
