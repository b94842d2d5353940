// The program's style: the platform style, with the menu bar's extension icon
// read when it is first painted.
#include "ui/common/ProgramStyle.h"
#include "Screenshot.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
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
                {"--gtest_also_run_disabled_tests", "--gtest_filter=ProgramStyleHelper.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}
