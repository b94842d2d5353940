/*
 * Passes painting and mouse events on to the owner, through signals and one callback whose answer
 * decides whether the canvas keeps a press.
 */
#include "ui/mainwindow/DesktopCanvas.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

DesktopCanvas::DesktopCanvas(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

void DesktopCanvas::paintEvent(QPaintEvent* event)
{
    QPainter g(this);
    // The handler sees what needs painting as the painter's clip.
    g.setClipRegion(event->region());
    // The painter lives only for this call, so slots must be connected directly.
    emit Paint(g);
}

void DesktopCanvas::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // Stored before the callback runs, so that the owner can read PressedButton() inside it.
    // Without a callback the press is refused and goes on to the parent widget.
    mPressedButton = event->button();
    mPressTaken = MouseDown && MouseDown(at.x(), at.y());
    event->setAccepted(mPressTaken);
}

void DesktopCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!mPressTaken) {
        event->ignore();
        return;
    }
    mPressTaken = false;
    const QPoint at = event->position().toPoint();
    emit MouseUp(at.x(), at.y());
}

void DesktopCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() != Qt::NoButton)
        return;
    const QPoint at = event->position().toPoint();
    emit MouseMove(at.x(), at.y());
}

void DesktopCanvas::leaveEvent(QEvent*)
{
    emit MouseExit();
}
