/*
 * Supplies what the library view tests share: sample programs, colour searches in rendered
 * pictures, and mouse and wheel input. A test environment, registered while static objects are
 * initialised, sets the pictures folder and waits for the icon renderer before the first test
 * runs. The cell helpers turn a row and column into a point, check that point against the list's
 * hit test and then send events to its viewport.
 */
#include "LibraryTestSupport.h"

#include "ui/controls/DazurevoSVG.h"
#include "Screenshot.h"
#include "ui/library/VorelProgramListbox.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

namespace libtest {

// The frequencies are placeholders counting up from 100, so a count of 3 gives 100, 101 and 102; a
// count of 0 gives an empty list.
VorelProgramPtr program(const QString& name, qint64 dwell, int frequencies, qint64 databaseIndex)
{
    auto list = std::make_shared<QList<double>>();
    for (int i = 0; i < frequencies; ++i)
        list->append(100.0 + i);
    return VorelProgram::Create(name, QString(), dwell, list, false, false, 0, 0.0, databaseIndex);
}

// Each channel is compared on its own and the bounds are inclusive; alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool hasColour(const QImage& image, const QRectF& area, const QColor& colour, int tolerance)
{
    // One device pixel in logical units: at a pixel ratio of 2 the step is 0.5, so no pixel is
    // skipped.
    const qreal step = 1.0 / image.devicePixelRatio();
    for (qreal y = area.top(); y < area.bottom(); y += step)
        for (qreal x = area.left(); x < area.right(); x += step)
            if (near(vtest::probe(image, {x, y}), colour, tolerance))
                return true;
    return false;
}

namespace {

// A local static is created on first use, so it does not depend on the order in which static
// objects are initialised. The folder is deleted when the object is destroyed at the end of the
// run.
QTemporaryDir& pictures()
{
    static QTemporaryDir dir;
    return dir;
}

// Pictures go to a temporary folder; the stars come from the real icon
// provider, whose renderer is made ready first.
class LibraryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        VorelProgramListbox::SetPicturesFolder(pictures().path());
        DazurevoSVG::Initialize();
        ASSERT_TRUE(vtest::waitUntil([] { return DazurevoSVG::IsInitialized(); }));
    }
};

// The initialiser registers the environment before main runs. GoogleTest takes ownership of the
// object, so it must not be deleted here.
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
    // A row past the last one is allowed and must hit as -1, which lets tests aim below the rows.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(hit.row, row < list.rowCount() ? row : -1);
    return centre;
}

void click(CellListBox& list, int row, int column)
{
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cellCentre(list, row, column));
}

void doubleClick(CellListBox& list, int row, int column)
{
    // The viewport is the target because it, not the list itself, receives the mouse events.
    doubleClick(list.viewport(), cellCentre(list, row, column));
}

void doubleClick(QWidget* target, QPoint pos)
{
    // What the window system delivers: press, release, double click, release.
    QTest::mouseClick(target, Qt::LeftButton, {}, pos);
    const QPointF global = target->mapToGlobal(QPointF(pos));
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Marks the event as coming from the window system, which a hand-made event is not by default.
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
    // Read after delivery, so a test can tell a wheel turn that was used from one that was let
    // pass.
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
    // Returning false lets the event go on to the watched widget, so counting does not change what
    // happens.
    return false;
}

} // namespace libtest
