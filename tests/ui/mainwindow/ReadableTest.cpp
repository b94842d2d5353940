// Text of the main window that lies on pictures and gradients stays readable
// in the dark appearance: measured against the pixels really painted under
// it, in a rendering of the window with and without the text.
#include "MainWindowTestSupport.h"
#include "Screenshot.h"
#include "ui/controls/NewsPane.h"
#include "ui/controls/RoundButton.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

class ReadableMainWindow : public ::testing::Test, public vtest::MainWindowFixture {
protected:
    // The content area rendered twice, once with the text and once without
    // (as set by the two calls), in the dark appearance.
    vtest::TextInk measure(const std::function<void(bool)>& showText, const QRect& area, qreal ratio,
                           const QString& shotName)
    {
        QWidget& content = *window->Controls().Content;
        showText(false);
        QCoreApplication::processEvents();
        const QImage without = vtest::renderWidget(content, true, ratio);
        showText(true);
        QCoreApplication::processEvents();
        const QImage with = vtest::renderWidget(content, true, ratio);
        vtest::saveShot(with, QStringLiteral("%1-dark@%2x").arg(shotName).arg(int(ratio)));
        return vtest::textInk(without, with, area);
    }
};

TEST_F(ReadableMainWindow, NewsTickerReadsOnTheDarkRibbon)
{
    MainWindow& w = open();
    setContentSize(900, 700);
    NewsPane* news = w.Controls().News;
    ASSERT_TRUE(news->isVisible());
    const QRect pane = news->geometry().translated(news->parentWidget()->mapTo(w.Controls().Content, QPoint()));
    const QRect text = pane.adjusted(26, 0, 0, 0);
    for (qreal ratio : {1.0, 2.0}) {
        const vtest::TextInk ink = measure(
            [&](bool shown) {
                news->MessageString = shown ? QStringLiteral("Firmware 2.1 is available — WWW mmm") : QString();
                news->update();
            },
            text, ratio, QStringLiteral("mainwindow-news"));
        ASSERT_GT(ink.pixels, 50) << ratio;
        EXPECT_GE(ink.leastContrast, 4.5) << ratio << " " << ink.color.name().toStdString();
    }
}

TEST_F(ReadableMainWindow, DisabledLoadAndDeleteCaptionsReadInTheDark)
{
    MainWindow& w = open();
    setContentSize(900, 700);
    for (RoundButton* button : {w.Controls().LoadButton, w.Controls().DeleteButton}) {
        ASSERT_FALSE(button->Enabled());
        const QString caption = button->Caption();
        const QRect area = button->geometry().translated(button->parentWidget()->mapTo(w.Controls().Content, QPoint()));
        for (qreal ratio : {1.0, 2.0}) {
            const vtest::TextInk ink = measure(
                [&](bool shown) { button->SetCaption(shown ? caption : QString()); }, area, ratio,
                QStringLiteral("mainwindow-disabled-") + button->objectName());
            ASSERT_GT(ink.pixels, 20) << caption.toStdString() << ratio;
            EXPECT_GE(ink.leastContrast, 3.0) << caption.toStdString() << " " << ratio;
        }
    }
}

} // namespace
