// The device heading above the device list: "my vorel (n/30)" for an
// identified device, "vorel searching …" while the worker looks for one,
// "vorel not connected" otherwise. It holds no state: each paint reads the
// device object. Shift and Control held on a click open the manual firmware
// installation.
#include "ui/mainwindow/device/DeviceConnection.h"

#include "core/AppProperties.h"
#include "platform/ColorGroup.h"
#include "ui/controls/ControlPaint.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "core/LocalizedStrings.h"
#include "device/protocol/kivVorel.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

// The heading's colours by role.
struct LabelColors {
    ColorGroup word{QColor(0xB4, 0x5E, 0xE9), QColor(0xAB, 0x4D, 0xFF)};
    ColorGroup searching{QColor(0xFF, 0x8C, 0x00), QColor(0xFF, 0xA5, 0x00)};
    ColorGroup notConnected{QColor(0xFF, 0x00, 0x00), QColor(0xDC, 0x14, 0x3C)};
};

constexpr double kFontSize = 18;
constexpr double kBaseline = 27;

} // namespace

void DeviceConnection::VorelControlLabel_Paint(DesktopCanvas* canvas, QPainter& g)
{
    static const LabelColors colors;
    const QString locale = AppProperties::UserLocale().identifier();
    const QFont bold = ControlPaint::Font(AppProperties::BoldFont(), kFontSize);
    const QFont standard = ControlPaint::Font(AppProperties::StandardFont(), kFontSize);
    g.setRenderHint(QPainter::TextAntialiasing);
    g.setPen(colors.word.resolve());
    g.setFont(bold);

    const bool running = mVorel->TaskRunning();
    if (running && mVorel->isVorel() && mVorel->isFullyInitialized()) {
        const QString caption = LocalizedStrings::kcap_myVorel(locale);
        ControlPaint::DrawText(g, QPointF(0, kBaseline), caption);
        const double w = ControlPaint::TextWidth(bold, caption + u' ');
        g.setFont(standard);
        ControlPaint::DrawText(g, QPointF(w, kBaseline), u'(' + QString::number(mVorel->NonEmptyPrograms()) + QStringLiteral("/30)"));
        return;
    }

    const QString caption = LocalizedStrings::kcap_Vorel(locale);
    ControlPaint::DrawText(g, QPointF(0, kBaseline), caption);
    const double w = ControlPaint::TextWidth(bold, caption + u' ');
    g.setFont(standard);
    g.setPen(running ? colors.searching.resolve() : colors.notConnected.resolve());
    const QString status = running ? LocalizedStrings::kcap_searching(locale) : LocalizedStrings::kcap_NotConnected(locale);
    // The status may take the canvas's whole width from its own start; what
    // passes the edge is cut off there.
    ControlPaint::DrawText(g, QPointF(w, kBaseline), QFontMetricsF(standard).elidedText(status, Qt::ElideRight, canvas->width()));
}

bool DeviceConnection::VorelControlLabel_MouseDown(DesktopCanvas*, int, int)
{
    try {
        const Qt::KeyboardModifiers held = mPorts.KeyboardModifiers();
        if (!(held & Qt::ShiftModifier) || !(held & Qt::ControlModifier))
            return false;
        InstallFirmwareManually();
        return true;
    } catch (const std::exception& error) {
        mPorts.HandleException(error, QStringLiteral("MainWindow.VorelControlLabel.MouseDown"));
        return false;
    }
}
