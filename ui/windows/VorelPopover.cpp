/*
 * Shows a small popup card with the connected device's details and a battery gauge. The
 * constructor creates the canvas, the OK button and the gauge, then runs the opening steps, which
 * fill in captions and the first charge value; ShowAt positions and shows the result. The canvas
 * calls back into MessageCanvas_Paint, which reads the device through mHost.Vorel at each paint,
 * while the gauge holds its own percentage, so RefreshCharge has to set it anew. Closing deletes
 * the popover, so a pointer to it is good only until then.
 */
#include "ui/windows/VorelPopover.h"

#include "core/AppProperties.h"
#include "ui/controls/ControlPaint.h"
#include "core/LocalizedStrings.h"
#include "ui/controls/RoundButton.h"
#include "ui/windows/SmallWindowLook.h"
#include "platform/WindowRegistry.h"
#include "device/protocol/kivVorel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

using namespace SmallWindowLook;

namespace {

// The locale object converts to its identifier string here, which the captions take; VoltageText
// needs the QLocale held by the same object instead.
QString userLocaleId()
{
    return AppProperties::UserLocale();
}

} // namespace

VorelPopover::VorelPopover(const SmallWindowHost& host) : QWidget(nullptr, Qt::Popup), mHost(host)
{
    setAttribute(Qt::WA_DeleteOnClose);
    WindowRegistry::Add(this);
    setFixedSize(kWidth, kHeight);
    // White behind the card's rounded corners.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    mMessageCanvas = new Canvas(this);
    mMessageCanvas->setGeometry(0, 0, kWidth, kHeight);
    mMessageCanvas->Paint = [this](Canvas&, QPainter& g) { MessageCanvas_Paint(g); };

    mOKButton = new RoundButton(mMessageCanvas);
    mOKButton->setGeometry(221, 282, 121, 32);
    StyleButton(*mOKButton);
    mOKButton->Pressed = [this] { return OKButton_Pressed(); };

    mVorelCharge = new RoundButton(mMessageCanvas);
    mVorelCharge->setGeometry(40, 235, 302, 29);
    mVorelCharge->setFocusPolicy(Qt::NoFocus);
    mVorelCharge->SetMode(RoundButton::ModeProgress);
    // A starting value only: with a usable device VorelCharge_Opening replaces it, otherwise the
    // gauge stays at 50 and is disabled.
    mVorelCharge->SetPercentage(50);
    mVorelCharge->SetCaption(QString());
    mVorelCharge->SetProgressCaption(QString());
    mVorelCharge->SetFontName(QStringLiteral("System"));
    mVorelCharge->SetFontNameProgress(QString());
    mVorelCharge->SetFontSize(15);
    mVorelCharge->SetBorderWidth(1);
    mVorelCharge->TextIndent = 30;
    mVorelCharge->SetLeftColor(Colors::GaugeLeft.light);
    mVorelCharge->SetRightColor(Colors::GaugeRight.light);
    mVorelCharge->SetLeftColorDM(Colors::GaugeLeft.dark);
    mVorelCharge->SetRightColorDM(Colors::GaugeRight.dark);
    // Both text colours are set again by VorelCharge_Opening before the popover is shown, so a
    // lasting change belongs there.
    mVorelCharge->SetTextColor(Qt::white);
    mVorelCharge->SetTextColorDM(Colors::Label.dark);

    // The opening steps write to mOKButton and mVorelCharge, so both must exist by now.
    OKButton_Opening();
    VorelCharge_Opening();
    Event_Opening();
}

VorelPopover* VorelPopover::OpenFromLogo(const SmallWindowHost& host, Qt::KeyboardModifiers modifiers,
                                         QWidget* sidebarCanvas)
{
    if (!modifiers.testFlag(Qt::AltModifier) || !host.DeviceIdentified())
        return nullptr;
    auto* popover = new VorelPopover(host);
    popover->ShowAt(sidebarCanvas, kAnchorPoint);
    return popover;
}

VorelPopover* VorelPopover::Find()
{
    return WindowRegistry::FindLast<VorelPopover>();
}

void VorelPopover::ShowAt(QWidget* anchor, QPoint point)
{
    // Without an anchor the point is taken as a global position, and the primary screen is used
    // below.
    const QPoint global = anchor ? anchor->mapToGlobal(point) : point;
    // Half of kHeight is 167. For kAnchorPoint, 52 below the canvas top, the centred frame would
    // start 115 above that top, so the next step moves it down to the anchor's top edge.
    QRect frame(QPoint(global.x(), global.y() - kHeight / 2), size());
    // Beside the point, level with it as far as the anchor's top allows: the
    // popover stays off the title and menu bars above the anchor, and on the
    // screen.
    if (anchor)
        frame.moveTop(std::max(frame.top(), anchor->mapToGlobal(QPoint(0, 0)).y()));
    if (QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is left plus width minus 1, hence the + 1: on an area from 0 to 1919 the
        // largest left edge is 1920 - 378 = 1542. The inner max keeps the upper bound from falling
        // below the lower one on an area narrower than the popover, which std::clamp does not
        // allow.
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - kWidth + 1)));
        frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - kHeight + 1)));
    }
    move(frame.topLeft());
    show();
}

// The divisor 650 is the span from 3450 to 4100 mV. The upper cap is applied to the voltage, the
// lower one to the result: 3775 mV gives 325 * 100 / 650 = 50, 4200 mV counts as 4100 and gives
// 100, and -1, which VorelCharge_Opening treats as no reading, gives 0.
double VorelPopover::ChargePercent(qint64 milliVolts)
{
    const double k = 100.0 / 650.0;
    const double v = std::min(double(milliVolts), 4100.0);
    return std::max(0.0, (v - 3450) * k);
}

QString VorelPopover::ShortenedName(const QString& name, const QFont& font, double limit)
{
    if (ControlPaint::TextWidth(font, name) <= limit)
        return name;
    const QString ellipsis(QChar(0x2026));
    const double room = limit - ControlPaint::TextWidth(font, ellipsis);
    QString cut = name;
    // A character stored as a surrogate pair loses both halves at once, so no lone half is left
    // before the ellipsis. The loop also ends at an empty name, so a limit narrower than the
    // ellipsis yields the ellipsis alone.
    while (!cut.isEmpty() && ControlPaint::TextWidth(font, cut) > room)
        cut.chop(cut.size() > 1 && cut.at(cut.size() - 1).isLowSurrogate() ? 2 : 1);
    return cut + ellipsis;
}

QString VorelPopover::VoltageText(qint64 milliVolts, const QLocale& locale)
{
    QLocale numbers = locale;
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    return numbers.toString(double(milliVolts) / 1000.0, 'f', 2) + QStringLiteral(" V");
}

QString VorelPopover::StatusText(qint64 state, const QString& localeId)
{
    switch (state) {
    case kivVorel::Stopped:
        return LocalizedStrings::kcap_Stopped(localeId);
    case kivVorel::Paused:
        return LocalizedStrings::kcap_Paused(localeId);
    case kivVorel::Running:
        return LocalizedStrings::kcap_Running(localeId);
    default:
        return {};
    }
}

void VorelPopover::SetTitle(const QString& value)
{
    if (value.isEmpty())
        return;
    mTitle = value;
    mMessageCanvas->update();
}

// Enables the gauge even if the opening step had disabled it; without a device object the
// percentage stays as it was.
void VorelPopover::RefreshCharge()
{
    mVorelCharge->SetEnabled(true);
    if (mHost.Vorel)
        mVorelCharge->SetPercentage(ChargePercent(mHost.Vorel->BatteryMV()));
    update();
    mMessageCanvas->update();
}

void VorelPopover::MessageCanvas_Paint(QPainter& g)
{
    PaintCard(g, mMessageCanvas->size(), QStringLiteral("kiv vorel"));
    // Without a device object the card with its heading is all that gets painted.
    if (!mHost.Vorel)
        return;
    kivVorel& vorel = *mHost.Vorel;
    const QString id = userLocaleId();

    const struct {
        double baseline;
        QString label;
        QString value;
    } lines[] = {
        {90, LocalizedStrings::kcap_Serialnumber(id), vorel.SerialNumber()},
        {115, LocalizedStrings::kcap_FirmwareVersion(id), vorel.FirmwareVersion()},
        {140, LocalizedStrings::kcap_HardwareVersion(id), vorel.HardwareVersion()},
        {165, LocalizedStrings::kcap_BatteryVoltage(id),
         VoltageText(vorel.BatteryMV(), AppProperties::UserLocale().locale())},
        {190, LocalizedStrings::kcap_Status(id), StatusText(vorel.ExecutionState(), id)},
    };

    const QFont font = ControlPaint::Font(AppProperties::StandardFont(), 15);
    g.save();
    g.setRenderHint(QPainter::TextAntialiasing, true);
    g.setFont(font);
    const QColor valueColor = Colors::SystemText.resolve();
    for (const auto& line : lines) {
        g.setPen(Colors::Label.resolve());
        ControlPaint::DrawText(g, QPointF(40, line.baseline), line.label);
        g.setPen(valueColor);
        // The value starts 10 after the end of its label: a label 120 wide, drawn from 40, puts it
        // at 170.
        ControlPaint::DrawText(g, QPointF(50 + ControlPaint::TextWidth(font, line.label), line.baseline), line.value);
    }
    g.setPen(valueColor);
    // The program name has no label; kNameLimit, 378 - 80 = 298, leaves 40 free on both sides.
    ControlPaint::DrawText(g, QPointF(40, 215), ShortenedName(vorel.CurrentProgName(), font, kNameLimit));
    g.restore();
}

bool VorelPopover::OKButton_Pressed()
{
    // Deletion on close is deferred to the event loop, so the button being handled still exists
    // when this returns.
    close();
    return false;
}

void VorelPopover::OKButton_Opening()
{
    OpenButton(*mOKButton, LocalizedStrings::kcap_OK(userLocaleId()));
}

void VorelPopover::VorelCharge_Opening()
{
    // The order matters: the device must be identified before the later operands dereference
    // mHost.Vorel.
    const bool available = mHost.DeviceIdentified()
                           && SmallWindowHost::FirmwareSupportsBrightness(mHost.Vorel->FirmwareVersion())
                           && mHost.Vorel->BatteryMV() != -1;
    if (available)
        mVorelCharge->SetPercentage(ChargePercent(mHost.Vorel->BatteryMV()));
    else
        mVorelCharge->SetEnabled(false);
    mVorelCharge->SetProgressCaption(LocalizedStrings::kcap_charge(userLocaleId()));
    mVorelCharge->SetTextColor(Colors::SystemText.light);
    mVorelCharge->SetTextColorDM(Colors::SystemText.dark);
}

void VorelPopover::Event_Opening()
{
    mTitle = LocalizedStrings::kcap_preferences(userLocaleId());
}

void VorelPopover::keyPressEvent(QKeyEvent* event)
{
    // Keys go through the button instead of calling close directly, so a key and a click share one
    // path.
    if (PressesOK(*event)) {
        event->accept();
        mOKButton->Press();
        return;
    }
    event->ignore();
}
