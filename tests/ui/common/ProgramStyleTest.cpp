// The program's style: the platform style, with the menu bar's extension icon
// read when it is first painted and tall scroll bars painted in bands.
#include "ui/common/ProgramStyle.h"
#include "Screenshot.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <cstring>
#include <memory>

namespace {

QImage iconImage(const QIcon& icon, int size, qreal ratio)
{
    return icon.pixmap(QSize(size, size), ratio).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct BarState {
    int height, minimum, maximum, page, value;
    bool sunken;
};

class Bar : public QScrollBar {
public:
    using QScrollBar::initStyleOption;
};

// A vertical scroll bar in that state, painted by the program's style or by
// its platform style alone (`whole`).
QImage paintedBar(ProgramStyle& style, const BarState& state, qreal ratio, bool whole)
{
    Bar bar;
    bar.setOrientation(Qt::Vertical);
    bar.setStyle(&style);
    bar.resize(16, state.height);
    bar.setRange(state.minimum, state.maximum);
    bar.setPageStep(state.page);
    bar.setValue(state.value);
    QStyleOptionSlider option;
    bar.initStyleOption(&option);
    // As the bar's own paint completes it.
    option.subControls = QStyle::SC_All;
    if (state.sunken) {
        option.activeSubControls = QStyle::SC_ScrollBarSlider;
        option.state |= QStyle::State_Sunken;
    }
    QImage image((QSizeF(bar.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    (whole ? *style.baseStyle() : static_cast<QStyle&>(style))
        .drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, &bar);
    return image;
}

int imageFormatModulesLoaded()
{
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/imageformats/"))
                ++*static_cast<int*>(data);
            return 0;
        },
        &count);
    return count;
}

} // namespace

TEST(ProgramStyle, TheExtensionIconIsThePlatformStylesInEitherDirectionAndAtEveryScale)
{
    ProgramStyle style;
    std::unique_ptr<QStyle> platform(QStyleFactory::create(style.baseStyle()->name()));
    ASSERT_TRUE(platform);
    QStyleOption rightToLeft;
    rightToLeft.direction = Qt::RightToLeft;
    QStyleOption leftToRight;
    leftToRight.direction = Qt::LeftToRight;
    const QStyleOption* const options[] = {nullptr, &leftToRight, &rightToLeft};
    for (const QStyleOption* option : options) {
        const QIcon ours = style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, option);
        const QIcon theirs = platform->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, option);
        ASSERT_FALSE(ours.isNull());
        EXPECT_EQ(ours.availableSizes(), theirs.availableSizes());
        for (const int size : {8, 16, 32})
            for (const qreal ratio : {1.0, 2.0}) {
                const QImage a = iconImage(ours, size, ratio);
                const QImage b = iconImage(theirs, size, ratio);
                EXPECT_EQ(a, b) << "size " << size << " ratio " << ratio
                                << (option && option->direction == Qt::RightToLeft ? " right to left" : "");
                EXPECT_EQ(a.devicePixelRatio(), b.devicePixelRatio());
            }
    }
    // Drawn into a button, as a person sees it.
    QToolButton button;
    button.setIcon(style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton));
    button.setIconSize(QSize(16, 16));
    button.resize(24, 24);
    const std::vector<vtest::Shot> shots = vtest::renderShots(button, QStringLiteral("program-style-extension-button"));
    ASSERT_FALSE(shots.empty());
    // The icon is drawn: the button's centre differs from a button without.
    QToolButton plain;
    plain.resize(24, 24);
    const QImage without = vtest::renderWidget(plain, false, 1);
    EXPECT_NE(without, shots.front().image);
}

TEST(ProgramStyle, ATallScrollBarHasThePlatformStylesPixelsInEveryStateAndAtEveryScale)
{
    ProgramStyle style;
    // Shorter than one band, a band and a row, many bands with a last one
    // cut short; the slider at the top, across band edges, at the end,
    // pressed, and filling the groove.
    const BarState states[] = {
        {20, 0, 100, 20, 0, false},      {33, 0, 100, 20, 50, false},      {623, 0, 1, 623, 0, false},
        {623, 0, 1000, 100, 517, false}, {623, 0, 1000, 100, 1000, true}, {97, 0, 10, 3, 4, false},
        {1001, 0, 0, 10, 0, false},
    };
    for (const BarState& state : states)
        for (const qreal ratio : {1.0, 2.0, 1.5}) {
            const QImage ours = paintedBar(style, state, ratio, false);
            ASSERT_FALSE(ours.isNull());
            EXPECT_EQ(ours, paintedBar(style, state, ratio, true))
                << "height " << state.height << " value " << state.value << " of " << state.maximum
                << (state.sunken ? " pressed" : "") << " ratio " << ratio;
        }
    QScrollBar shown(Qt::Vertical);
    shown.setStyle(&style);
    shown.resize(16, 623);
    shown.setRange(0, 1000);
    shown.setPageStep(600);
    vtest::renderShots(shown, QStringLiteral("program-style-tall-scroll-bar"));
}

// Run in a process of its own by the test below: nothing else may have read
// an image before.
TEST(ProgramStyleHelper, DISABLED_MakesAMenuBar)
{
    QApplication::setStyle(new ProgramStyle);
    ASSERT_EQ(imageFormatModulesLoaded(), 0) << "read before the menu bar";
    QMenuBar bar;
    bar.addMenu(QStringLiteral("File"));
    EXPECT_EQ(imageFormatModulesLoaded(), 0) << "read for the menu bar";
    // Painting the extension button reads its icon (and so the modules).
    auto* extension = bar.findChild<QToolButton*>();
    ASSERT_NE(extension, nullptr);
    EXPECT_FALSE(extension->icon().pixmap(QSize(16, 16)).isNull());
    EXPECT_GT(imageFormatModulesLoaded(), 0);
}

TEST(ProgramStyle, MakingAMenuBarReadsNoImage)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=ProgramStyleHelper.*MakesAMenuBar"});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}
