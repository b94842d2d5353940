#pragma once
// Shared pieces of the library view tests: programs, clicks at cell centres,
// wheel events, and the test-wide stand-ins (pictures folder, star icons).
#include "ui/library/CellListBox.h"
#include "core/VorelProgram.h"

#include <QPoint>
#include <QTemporaryDir>
#include <QWheelEvent>

namespace libtest {

// A program of `frequencies` frequencies of `dwell` quarter seconds each.
VorelProgramPtr program(const QString& name, qint64 dwell = 4, int frequencies = 10, qint64 databaseIndex = 0);

// Whether two colours differ by at most `tolerance` in every channel
// (antialiased edges).
bool near(const QColor& a, const QColor& b, int tolerance);

// Whether a pixel near `colour` lies in a logical area of the picture (text,
// outlines).
bool hasColour(const QImage& image, const QRectF& area, const QColor& colour, int tolerance);

// The temporary pictures folder the whole test run writes into.
QString picturesFolder();

// The centre of a cell in the list's viewport, checked against the hit test.
QPoint cellCentre(const CellListBox& list, int row, int column);
void click(CellListBox& list, int row, int column);
void doubleClick(CellListBox& list, int row, int column);
void doubleClick(QWidget* target, QPoint pos);

// Sends a wheel event to `target` (propagating like a real one).
bool wheel(QWidget* target, QPoint pos, QPoint angleDelta, QPoint pixelDelta = {});

// Counts the wheel events that reach a widget (after its children let them pass).
class WheelSpy : public QObject {
public:
    explicit WheelSpy(QWidget* watched);
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace libtest
