#pragma once
// The device information popover: the product name, the device's serial
// number, firmware and hardware versions, battery voltage, execution state
// and running program, and a gauge of the battery charge. Every value is read
// from the device object at each paint, so a repaint shows fresh values.
// It pops up beside the main window's sidebar (a Qt::Popup: a click outside
// closes it too); OK, Return, Enter and Escape close it. Main thread.
#include "ui/windows/SmallWindowHost.h"

#include <QLocale>
#include <QWidget>

class RoundButton;
namespace MessageFace {
class PaintCanvas;
}

class VorelPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 378;
    static constexpr int kHeight = 334;
    // The width a program name may take.
    static constexpr double kNameLimit = kWidth - 80;
    // Where on the sidebar's canvas the popover points.
    static constexpr QPoint kAnchorPoint{105, 52};

    // Builds the popover with its opening steps; it is shown with ShowAt.
    explicit VorelPopover(const SmallWindowHost& host);

    // The sidebar logo's click: with Alt held, the worker running and the
    // device identified, a new popover pointing at kAnchorPoint of the
    // sidebar canvas; otherwise nothing (null).
    static VorelPopover* OpenFromLogo(const SmallWindowHost& host, Qt::KeyboardModifiers modifiers,
                                      QWidget* sidebarCanvas);
    // The first popover met walking the application's open windows from the
    // last index to the first, or null.
    static VorelPopover* Find();

    // Shows the popover beside a point of a widget: its left edge at the
    // point, centred on it vertically as far as the widget's top edge allows
    // (never above the widget), kept on the screen.
    void ShowAt(QWidget* anchor, QPoint point);

    // The periodic device action: enables the gauge, sets it from the
    // battery voltage and repaints the whole popover.
    void RefreshCharge();

    // The charge in percent for a battery voltage: 0 at 3450 mV and below,
    // 100 at 4100 mV and above, linear between; not rounded.
    static double ChargePercent(qint64 milliVolts);
    // The name as drawn: whole when it fits limit in font, else cut so that
    // it fits together with a trailing "…".
    static QString ShortenedName(const QString& name, const QFont& font, double limit);
    // A battery voltage as shown: volts with two decimals in the locale, " V".
    static QString VoltageText(qint64 milliVolts, const QLocale& locale);
    // The status text of an execution state; "" for states without one.
    static QString StatusText(qint64 state, const QString& localeId);

    QString Title() const { return mTitle; }
    void SetTitle(const QString& value);

    MessageFace::PaintCanvas* MessageCanvas() const { return mMessageCanvas; }
    RoundButton* OKButton() const { return mOKButton; }
    RoundButton* VorelCharge() const { return mVorelCharge; }

    void MessageCanvas_Paint(QPainter& g);
    bool OKButton_Pressed();
    void OKButton_Opening();
    void VorelCharge_Opening();
    void Event_Opening();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    SmallWindowHost mHost;
    QString mTitle;
    MessageFace::PaintCanvas* mMessageCanvas = nullptr;
    RoundButton* mOKButton = nullptr;
    RoundButton* mVorelCharge = nullptr;
};
