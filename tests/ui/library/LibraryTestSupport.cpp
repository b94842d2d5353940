#include "LibraryTestSupport.h"

#include "VorelProgramListbox.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

namespace libtest {

VorelProgramPtr program(const QString& name, qint64 dwell, int frequencies, qint64 databaseIndex)
{
    auto list = std::make_shared<QList<double>>();
    for (int i = 0; i < frequencies; ++i)
        list->append(100.0 + i);
    return VorelProgram::Create(name, QString(), dwell, list, false, false, 0, 0.0, databaseIndex);
}

QImage starIcon(bool solid, const QColor& tint, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter g(&image);
    if (solid)
        g.fillRect(image.rect(), tint);
    else
        g.setPen(QPen(tint, std::max(1, size / 12))), g.drawRect(image.rect().adjusted(0, 0, -1, -1));
    return image;
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

namespace {

QTemporaryDir& pictures()
{
    static QTemporaryDir dir;
    return dir;
}

// The stand-ins every library test runs with: pictures go to a temporary
// folder, and the stars come from a plain drawing until the icon set's
// provider draws them.
class LibraryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        VorelProgramListbox::SetPicturesFolder(pictures().path());
        VorelProgramListbox::SetIconRenderer(
            [](VorelProgramListbox::IconStyle style, const QString&, const QColor& tint, int w, int) {
                return starIcon(style == VorelProgramListbox::IconStyle::Solid, tint, w);
            });
    }
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new LibraryEnvironment);

} // namespace

QString picturesFolder()
{
    return pictures().path();
}

QPoint cellCentre(const CellListBox& list, int row, int column)
{
    const QPoint centre = list.cellRect(row, column).center();
    const CellListBox::Hit hit =
        CellListBox::HitTest(centre, list.topRow(), list.rowHeight(), list.rowCount(), list.currentColumnWidths());
    EXPECT_EQ(hit.column, column);
    EXPECT_EQ(hit.row, row < list.rowCount() ? row : -1);
    return centre;
}

void click(CellListBox& list, int row, int column)
{
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cellCentre(list, row, column));
}

void doubleClick(CellListBox& list, int row, int column)
{
    doubleClick(list.viewport(), cellCentre(list, row, column));
}

void doubleClick(QWidget* target, QPoint pos)
{
    // What the window system delivers: press, release, double click, release.
    QTest::mouseClick(target, Qt::LeftButton, {}, pos);
    const QPointF global = target->mapToGlobal(QPointF(pos));
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QSpontaneKeyEvent::setSpontaneous(&twice);
    QApplication::instance()->notify(target, &twice);
    QTest::mouseRelease(target, Qt::LeftButton, {}, pos);
}

bool wheel(QWidget* target, QPoint pos, QPoint angleDelta, QPoint pixelDelta)
{
    QWheelEvent event(pos, target->mapToGlobal(pos), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Only events from the window system travel on to the parents.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
    return event.isAccepted();
}

WheelSpy::WheelSpy(QWidget* watched)
{
    watched->installEventFilter(this);
}

bool WheelSpy::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Wheel)
        ++count;
    return false;
}

} // namespace libtest
