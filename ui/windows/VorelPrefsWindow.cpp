/*
 * Lets the user change stored preferences, offline mode and the device's display brightness from
 * one shared window. The constructor creates the controls, connects their signals, and then runs
 * the opening steps, which load the current values and record both sort preferences as they stood.
 * From then on each change is acted on in its ValueChanged handler: stored, passed to a host
 * callback or sent to the device. OKButton_Pressed compares the stored sort preferences with the
 * recorded ones to decide whether the library or the device still has work to do, and closes the
 * window.
 */
#include "ui/windows/VorelPrefsWindow.h"

#include "core/AppProperties.h"
#include "ui/controls/ControlPaint.h"
#include "core/DazurevoSettings.h"
#include "ui/common/ExtensionModuleWindows.h"
#include "core/LocalizedStrings.h"
#include "ui/controls/RoundButton.h"
#include "ui/windows/SmallWindowLook.h"
#include "platform/WindowRegistry.h"
#include "ui/controls/VorelCheckbox.h"
#include "ui/controls/VorelSlider.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace SmallWindowLook;

namespace {

// Each alias names the key both for loading a switch and for storing it, so the two cannot drift
// apart.
constexpr const Pref::BooleanKey& kUseSystemBrowser = Pref::UseSystemBrowser;
constexpr const Pref::BooleanKey& kSortVorelPrograms = Pref::SortVorelPrograms;
constexpr const Pref::BooleanKey& kSortLibrary = Pref::SortLibrary;

bool boolPreference(const Pref::BooleanKey& key)
{
    return AppProperties::Prefs().Get(key);
}

QString userLocaleId()
{
    return AppProperties::UserLocale();
}

QFont standardFont15()
{
    return ControlPaint::Font(AppProperties::StandardFont(), 15);
}

} // namespace

// A QPointer becomes null by itself when the window is deleted, so closing needs no reset here and
// the next Shared call builds a fresh window.
QPointer<VorelPrefsWindow> VorelPrefsWindow::sShared;

// The host is used only when a window has to be built; an open one keeps the host it was made
// with.
VorelPrefsWindow* VorelPrefsWindow::Shared(const SmallWindowHost& host)
{
    if (!sShared)
        sShared = new VorelPrefsWindow(host);
    return sShared;
}

VorelPrefsWindow* VorelPrefsWindow::Existing()
{
    return sShared;
}

VorelPrefsWindow* VorelPrefsWindow::ShowShared(const SmallWindowHost& host)
{
    VorelPrefsWindow* window = Shared(host);
    ExtensionModule::ShowWithin(window, host.MainWindow);
    return window;
}

VorelPrefsWindow::VorelPrefsWindow(const SmallWindowHost& host)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), mHost(host)
{
    // Deleting on close is what clears sShared and makes the next opening read all values again.
    setAttribute(Qt::WA_DeleteOnClose);
    WindowRegistry::Add(this);
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);
    // Must come before the opening steps, which dereference the controls and rely on their
    // geometry.
    createControls();

    OKButton_Opening();
    UseSystemBrowserSwitch_Opening();
    OfflineModeSwitch_Opening();
    SortProgsSwitch_Opening();
    SortLibSwitch_Opening();
    VorelBrightness_Opening();
    Event_Opening();
}

VorelPrefsWindow::~VorelPrefsWindow() = default;

void VorelPrefsWindow::createControls()
{
    mBackground = new Canvas(this);
    mBackground->setGeometry(0, 0, kWidth, kHeight);
    mBackground->Paint = [this](Canvas&, QPainter& g) { Background_Paint(g); };

    // A child of the background with the same size, so it covers it; the button, switches and
    // slider are in turn children of this canvas and use its coordinates.
    mMessageCanvas = new Canvas(mBackground);
    mMessageCanvas->setGeometry(0, 0, kWidth, kHeight);
    mMessageCanvas->Paint = [this](Canvas&, QPainter& g) { MessageCanvas_Paint(g); };

    mOKButton = new RoundButton(mMessageCanvas);
    mOKButton->setGeometry(321, 268, 121, 32);
    StyleButton(*mOKButton);
    mOKButton->Pressed = [this] { return OKButton_Pressed(); };

    // Builds a switch with the shared look at the given position. The font name and width are
    // provisional: openSwitch sets the standard font and calls Resize once the caption is known.
    const auto makeSwitch = [this](int left, int top) {
        auto* box = new VorelCheckbox(mMessageCanvas);
        box->setGeometry(left, top, 404, 20);
        // Clicking a switch does not take keyboard focus, so the keys that press OK still reach
        // the window's keyPressEvent.
        box->setFocusPolicy(Qt::NoFocus);
        box->SetFontName(QStringLiteral("Open Sans"));
        box->SetFontSize(15);
        box->TextIndent = 15;
        box->SetBorderWidth(1);
        box->SetLeftColor(Colors::SwitchLeft.light);
        box->SetLeftColorDM(Colors::SwitchLeft.dark);
        box->SetRightColor(Colors::SwitchRight.light);
        box->SetRightColorDM(Colors::SwitchRight.dark);
        box->SetTextColor(Colors::SwitchText.light);
        box->SetTextColorDM(Colors::SwitchText.dark);
        box->SetBoxBackgroundColorSelected(Colors::SwitchBoxSelected.light);
        box->SetBoxBackgroundColorSelectedDM(Colors::SwitchBoxSelected.dark);
        box->SetBoxBackgroundColor(Qt::transparent);
        box->SetBoxBackgroundColorDM(Qt::transparent);
        // Set before the ValueChanged signals are connected, so this initial false cannot be
        // stored over a saved preference.
        box->SetValue(false);
        return box;
    };
    mUseSystemBrowserSwitch = makeSwitch(38, 80);
    mOfflineModeSwitch = makeSwitch(38, 115);
    mSortProgsSwitch = makeSwitch(38, 150);
    mSortLibSwitch = makeSwitch(37, 185);
    connect(mUseSystemBrowserSwitch, &VorelCheckbox::ValueChanged, this,
            &VorelPrefsWindow::UseSystemBrowserSwitch_ValueChanged);
    connect(mOfflineModeSwitch, &VorelCheckbox::ValueChanged, this, &VorelPrefsWindow::OfflineModeSwitch_ValueChanged);
    connect(mSortProgsSwitch, &VorelCheckbox::ValueChanged, this, &VorelPrefsWindow::SortProgsSwitch_ValueChanged);
    connect(mSortLibSwitch, &VorelCheckbox::ValueChanged, this, &VorelPrefsWindow::SortLibSwitch_ValueChanged);

    mVorelBrightness = new VorelSlider(mMessageCanvas);
    mVorelBrightness->setGeometry(199, 220, 242, 21);
    mVorelBrightness->setFocusPolicy(Qt::NoFocus);
    mVorelBrightness->SetMinValue(1);
    mVorelBrightness->SetMaxValue(100);
    mVorelBrightness->Live = true;
    mVorelBrightness->SetFontName(QStringLiteral("System"));
    mVorelBrightness->SetFontSize(11);
    mVorelBrightness->TextIndent = 30;
    mVorelBrightness->SetBorderWidth(1);
    mVorelBrightness->SetLeftColor(Colors::GaugeLeft.light);
    mVorelBrightness->SetLeftColorDM(Colors::GaugeLeft.dark);
    mVorelBrightness->SetRightColor(Colors::GaugeRight.light);
    mVorelBrightness->SetRightColorDM(Colors::GaugeRight.dark);
    mVorelBrightness->SetBackgroundColor(Qt::transparent);
    mVorelBrightness->SetBackgroundColorDM(Qt::transparent);
    mVorelBrightness->SetTextColorDisabled(Qt::black);
    mVorelBrightness->SetTextColorDisabledDM(Qt::black);
    // Also set before its signals are connected, so the placeholder value cannot be sent to the
    // device.
    mVorelBrightness->SetValue(0);
    connect(mVorelBrightness, &VorelSlider::ModifyValue, this, &VorelPrefsWindow::VorelBrightness_ModifyValue);
    connect(mVorelBrightness, &VorelSlider::ValueChanged, this, &VorelPrefsWindow::VorelBrightness_ValueChanged);
}

void VorelPrefsWindow::SetTitle(const QString& value)
{
    if (value.isEmpty())
        return;
    mTitle = value;
    mMessageCanvas->update();
}

// Has to be checked before each use of mHost.Vorel; the callers in this class put it first in
// their conditions for that reason.
bool VorelPrefsWindow::deviceReachable() const
{
    return mHost.DeviceIdentified();
}

// --- Painting ---------------------------------------------------------------

void VorelPrefsWindow::Background_Paint(QPainter& g)
{
    PaintBackground(g, mBackground->width(), mBackground->height());
}

void VorelPrefsWindow::MessageCanvas_Paint(QPainter& g)
{
    PaintCard(g, mMessageCanvas->size(), mTitle);

    const QFont font = standardFont15();
    // Centres the label on the slider: the middle of the slider plus a quarter of the line height.
    // With the slider at 220, 21 high, and a line height of 20 the baseline is 220 + 10.5 + 5 =
    // 235.5.
    const double baseline =
        mVorelBrightness->y() + mVorelBrightness->height() / 2.0 + ControlPaint::LineHeight(font) / 4;
    g.save();
    g.setRenderHint(QPainter::TextAntialiasing, true);
    g.setFont(font);
    g.setPen(Colors::Label.resolve());
    ControlPaint::DrawText(g, QPointF(mSortLibSwitch->x(), baseline), LocalizedStrings::kcap_DisplayBrightness(userLocaleId()));
    g.restore();
}

// --- OK and keys --------------------------------------------------------------

void VorelPrefsWindow::OKButton_Opening()
{
    OpenButton(*mOKButton, LocalizedStrings::kcap_OK(userLocaleId()));
}

// Works because the switches store at once, so the preferences already hold the new values while
// ShouldSortLibrary and ShouldSortVorel hold the old ones. A switch toggled twice ends where it
// began and causes no work. The library is refreshed after a change in either direction, whereas
// the device is asked to sort only when its preference went from off to on.
bool VorelPrefsWindow::OKButton_Pressed()
{
    if (boolPreference(kSortLibrary) != ShouldSortLibrary && mHost.RefreshLibrary)
        mHost.RefreshLibrary();
    const bool sortVorel = boolPreference(kSortVorelPrograms);
    // The sort goes to a device that can take it now; without one the
    // preference alone is kept and applies to the next transfer.
    if (sortVorel && sortVorel != ShouldSortVorel && deviceReachable() && mHost.Vorel->isFullyInitialized())
        mHost.Vorel->AddPrograms({}, QStringLiteral("Sort"), true);
    close();
    return false;
}

void VorelPrefsWindow::keyPressEvent(QKeyEvent* event)
{
    // Takes the same path as a click on OK, so the pending sort work is done for keys too; calling
    // close here would skip it.
    if (PressesOK(*event)) {
        event->accept();
        mOKButton->Press();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Records the sort preferences for the comparison in OKButton_Pressed. They must be taken before
// the user can toggle a switch, or a change would go unnoticed there.
void VorelPrefsWindow::Event_Opening()
{
    mTitle = LocalizedStrings::kcap_preferences(userLocaleId());
    ShouldSortLibrary = boolPreference(kSortLibrary);
    ShouldSortVorel = boolPreference(kSortVorelPrograms);
}

// --- Switches -----------------------------------------------------------------

void VorelPrefsWindow::openSwitch(VorelCheckbox& box, const QString& caption, bool value)
{
    box.SetFontName(AppProperties::StandardFont());
    box.SetCaption(caption);
    box.Resize();
    box.SetValue(value);
}

void VorelPrefsWindow::storeSwitch(const Pref::BooleanKey& key, const VorelCheckbox& box)
{
    AppProperties::Prefs().Set(key, box.Value());
}

void VorelPrefsWindow::UseSystemBrowserSwitch_Opening()
{
    openSwitch(*mUseSystemBrowserSwitch, LocalizedStrings::ktxt_useSystemBrowser(userLocaleId()),
               boolPreference(kUseSystemBrowser));
}

void VorelPrefsWindow::UseSystemBrowserSwitch_ValueChanged()
{
    storeSwitch(kUseSystemBrowser, *mUseSystemBrowserSwitch);
}

void VorelPrefsWindow::OfflineModeSwitch_Opening()
{
    openSwitch(*mOfflineModeSwitch, LocalizedStrings::ktxt_OfflineMode(userLocaleId()),
               mHost.OfflineMode && mHost.OfflineMode());
}

void VorelPrefsWindow::OfflineModeSwitch_ValueChanged()
{
    const bool value = mOfflineModeSwitch->Value();
    const bool current = mHost.OfflineMode && mHost.OfflineMode();
    // Stops when the host is already in the chosen mode, as when the opening step sets the switch
    // from that mode; without this, opening the window could trigger a needless news request.
    if (value == current)
        return;
    if (mHost.SetOfflineMode)
        mHost.SetOfflineMode(value);
    // News is fetched only on the way back online, and after SetOfflineMode, so the request is
    // made with the new mode in place. Going from offline to online calls SetOfflineMode(false)
    // and then GetNews; the other direction calls only SetOfflineMode(true).
    if (!value && mHost.QuentaAPI)
        mHost.QuentaAPI->GetNews();
}

void VorelPrefsWindow::SortProgsSwitch_Opening()
{
    openSwitch(*mSortProgsSwitch, LocalizedStrings::kcap_sortProgs(userLocaleId()), boolPreference(kSortVorelPrograms));
}

void VorelPrefsWindow::SortProgsSwitch_ValueChanged()
{
    storeSwitch(kSortVorelPrograms, *mSortProgsSwitch);
}

void VorelPrefsWindow::SortLibSwitch_Opening()
{
    openSwitch(*mSortLibSwitch, LocalizedStrings::kcap_sortLibrary(userLocaleId()), boolPreference(kSortLibrary));
}

void VorelPrefsWindow::SortLibSwitch_ValueChanged()
{
    storeSwitch(kSortLibrary, *mSortLibSwitch);
}

// --- Brightness ---------------------------------------------------------------

void VorelPrefsWindow::VorelBrightness_Opening()
{
    // The device check comes first because the firmware version is read through mHost.Vorel.
    // Without a device, or with firmware that lacks brightness control, the slider is disabled but
    // still laid out.
    const bool usable = deviceReachable() && SmallWindowHost::FirmwareSupportsBrightness(mHost.Vorel->FirmwareVersion());
    if (usable)
        mVorelBrightness->SetValue(double(mHost.Vorel->BacklightBrightness()));
    else
        mVorelBrightness->SetEnabled(false);

    // After its label, keeping the right edge. A label so wide that nothing
    // would be left keeps a slider as wide as it is high, so its knob still
    // has room.
    const double labelWidth = ControlPaint::TextWidth(standardFont15(), LocalizedStrings::kcap_DisplayBrightness(userLocaleId()));
    // The label starts at the sort switch's left edge and is followed by a gap of 24. With that
    // edge at 37 and a label 180 wide, x is 241; the slider's right edge is 199 + 242 = 441, which
    // leaves a width of 200. A label 400 wide gives 461 and a width of -20, so the slider's height
    // of 21 is used instead.
    const double x = mSortLibSwitch->x() + labelWidth + 24;
    const int left = ControlPaint::SaturatingInt(x);
    const int width = ControlPaint::SaturatingInt(mVorelBrightness->x() + mVorelBrightness->width() - x);
    mVorelBrightness->setGeometry(left, mVorelBrightness->y(), std::max(width, mVorelBrightness->height()),
                                  mVorelBrightness->height());
}

void VorelPrefsWindow::VorelBrightness_ModifyValue(double& value)
{
    // Halves round away from zero.
    value = std::round(value);
}

// Sends the brightness to the device and stores no preference, so without a reachable device the
// change has no effect beyond the slider. llround rounds halves the same way as
// VorelBrightness_ModifyValue, so the number sent agrees with the rounded slider value.
void VorelPrefsWindow::VorelBrightness_ValueChanged()
{
    if (!deviceReachable())
        return;
    mHost.Vorel->setBacklightBrightness(std::llround(mVorelBrightness->Value()));
}
