#pragma once

#include <QProxyStyle>

// The program's style: the platform's own, with two changes.
// - The icon of a menu bar's extension button (shown only when the menus
//   don't fit) is read when the button is first painted, not when the menu
//   bar is made: Qt reads it with every image format module loaded to ask
//   which one reads it, which held up the first window by about 2 ms.
// - A tall scroll bar is painted in bands of rows, each into a picture of
//   its own rows, then copied: the same pixels. Qt's raster engine hands a
//   fill of more than about 95 rows to its thread pool in parts and waits
//   for all of them: for a bar 16 pixels wide, that wait (threads to start
//   or wake, on a busy machine) was 2 to 20 ms of the frame that shows the
//   wall's tiles after their layout, the bands about 1 ms.
class ProgramStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Device rows of one band: the raster engine paints a fill of no more
    // rows (up to two runs of pixels in each) on the painting thread.
    static constexpr int kBandRows = 32;

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};
