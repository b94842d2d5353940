#pragma once
// A plain drawing surface whose owner paints it and takes its mouse input:
// the main window's sidebar background and its two headings. Transparent
// unless the owner paints. The painter handed to Paint belongs to the canvas's
// paint device, so the owner draws crisp at any pixel ratio.
#include <QWidget>

#include <functional>

class QPainter;

class DesktopCanvas : public QWidget {
    Q_OBJECT
public:
    explicit DesktopCanvas(QWidget* parent = nullptr);

    // Mouse press at (x, y) in the canvas; true when the owner took it (then
    // MouseUp follows for this press).
    std::function<bool(int x, int y)> MouseDown;

    // The button of the press being handled (or of the last one).
    Qt::MouseButton PressedButton() const { return mPressedButton; }

signals:
    void Paint(QPainter& g);
    // The pointer moved while no mouse button is held.
    void MouseMove(int x, int y);
    void MouseUp(int x, int y);
    void MouseExit();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool mPressTaken = false;
    Qt::MouseButton mPressedButton = Qt::NoButton;
};
