#pragma once
// The look the small windows share: a gradient under the card, the card of
// the message windows' face (rounded panel, dialog background picture,
// gradient frame, bold title), the OK button's design values and the key
// rule (Return, Enter and Escape press OK). Each window decides light or
// dark at every repaint.
#include "platform/ColorGroup.h"
#include "ui/dialogs/MessageFace.h"

#include <QString>
#include <QWidget>

#include <functional>

class QKeyEvent;
class QPainter;
class RoundButton;
class VorelCheckbox;
class VorelSlider;

namespace SmallWindowLook {

// Colours by role.
namespace Colors {
const ColorGroup Label{QColor(0xAB, 0x53, 0xD1), QColor(0xA5, 0x40, 0xFF)};
const ColorGroup ButtonLeft{QColor(0x76, 0x5C, 0xE6), QColor(0x12, 0x0C, 0x51)};
const ColorGroup ButtonRight{QColor(0xD3, 0x54, 0xCB), QColor(0x80, 0x19, 0x72)};
const ColorGroup SwitchLeft{QColor(0x86, 0x71, 0xE8), QColor(0x63, 0x32, 0xA5)};
const ColorGroup SwitchRight{QColor(0xE0, 0x6C, 0xE0), QColor(0xE0, 0x6C, 0xE0)};
const ColorGroup SwitchText{QColor(0xAB, 0x53, 0xD1), QColor(0xA5, 0x40, 0xFF)};
const ColorGroup SwitchBoxSelected{QColor(0xD7, 0x64, 0xD4), QColor(0x3F, 0x13, 0x39)};
const ColorGroup GaugeLeft{QColor(0x86, 0x71, 0xE8), QColor(0x63, 0x32, 0xA5)};
const ColorGroup GaugeRight{QColor(0xE0, 0x6C, 0xE0), QColor(0x8C, 0x31, 0x8B)};
// Ordinary text, as ControlPaint::SystemTextColor() gives it in each appearance.
const ColorGroup SystemText{QColor(0, 0, 0, 217), QColor(255, 255, 255, 217)};
// The feedback window's field labels: one colour in both appearances.
const QColor FieldLabel(0xAB, 0x53, 0xD1);
} // namespace Colors

// A transparent child that paints through its handler and repaints when
// the appearance changes; takes no focus.
using Canvas = MessageFace::PaintCanvas;

// The gradient under the card, over (0, 0, width + 50, height).
void PaintBackground(QPainter& g, double width, double height);
// The card filling a canvas, with a bold 26-point title centred near its top.
void PaintCard(QPainter& g, QSizeF size, const QString& title);

// The design values of the OK-style buttons (gradient, white caption, 18
// points, indent 30, plain mode) and their opening: the bold font and a caption.
void StyleButton(RoundButton& button);
void OpenButton(RoundButton& button, const QString& caption);

// Whether a key is one of those that press the window's OK button.
bool PressesOK(const QKeyEvent& event);

} // namespace SmallWindowLook
