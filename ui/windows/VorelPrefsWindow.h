#pragma once
// The preferences window: four switches that act the moment they are
// toggled (system browser, offline work, sorting the device's programs,
// sorting the library) and the device's display brightness. OK applies what
// needs more than a stored preference and closes the window; there is no way
// to discard changes.
//
// One instance at a time: Shared() makes it when none is open; closing
// deletes it. A frameless tool window kept above the program's windows
// (Qt::WindowStaysOnTopHint; on a Wayland session the compositor may still
// put other programs' windows over it). Main thread.
#include "core/PreferenceKeys.h"
#include "ui/windows/SmallWindowHost.h"

#include <QPointer>
#include <QWidget>

class RoundButton;
class VorelCheckbox;
class VorelSlider;
namespace MessageFace {
class PaintCanvas;
}

class VorelPrefsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 478;
    static constexpr int kHeight = 320;

    // The one instance, made (with its opening steps) when none exists.
    static VorelPrefsWindow* Shared(const SmallWindowHost& host);
    // The open instance, or null.
    static VorelPrefsWindow* Existing();
    // The menu item: the instance placed over the main window and shown.
    static VorelPrefsWindow* ShowShared(const SmallWindowHost& host);

    ~VorelPrefsWindow() override;

    QString Title() const { return mTitle; }
    // A non-empty text replaces the title and repaints; "" is ignored.
    void SetTitle(const QString& value);

    // The preferences as they were when the window opened.
    bool ShouldSortLibrary = false;
    bool ShouldSortVorel = false;

    MessageFace::PaintCanvas* Background() const { return mBackground; }
    MessageFace::PaintCanvas* MessageCanvas() const { return mMessageCanvas; }
    RoundButton* OKButton() const { return mOKButton; }
    VorelCheckbox* UseSystemBrowserSwitch() const { return mUseSystemBrowserSwitch; }
    VorelCheckbox* OfflineModeSwitch() const { return mOfflineModeSwitch; }
    VorelCheckbox* SortProgsSwitch() const { return mSortProgsSwitch; }
    VorelCheckbox* SortLibSwitch() const { return mSortLibSwitch; }
    VorelSlider* VorelBrightness() const { return mVorelBrightness; }

    // Handlers.
    void Background_Paint(QPainter& g);
    void MessageCanvas_Paint(QPainter& g);
    bool OKButton_Pressed();
    void OKButton_Opening();
    void UseSystemBrowserSwitch_Opening();
    void UseSystemBrowserSwitch_ValueChanged();
    void OfflineModeSwitch_Opening();
    void OfflineModeSwitch_ValueChanged();
    void SortProgsSwitch_Opening();
    void SortProgsSwitch_ValueChanged();
    void SortLibSwitch_Opening();
    void SortLibSwitch_ValueChanged();
    void VorelBrightness_Opening();
    void VorelBrightness_ValueChanged();
    void VorelBrightness_ModifyValue(double& value);
    void Event_Opening();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit VorelPrefsWindow(const SmallWindowHost& host);
    void createControls();
    void openSwitch(VorelCheckbox& box, const QString& caption, bool value);
    void storeSwitch(const Pref::BooleanKey& key, const VorelCheckbox& box);
    // The device is there to be talked to: worker running, device identified.
    bool deviceReachable() const;

    static QPointer<VorelPrefsWindow> sShared;

    SmallWindowHost mHost;
    QString mTitle;
    MessageFace::PaintCanvas* mBackground = nullptr;
    MessageFace::PaintCanvas* mMessageCanvas = nullptr;
    RoundButton* mOKButton = nullptr;
    VorelCheckbox* mUseSystemBrowserSwitch = nullptr;
    VorelCheckbox* mOfflineModeSwitch = nullptr;
    VorelCheckbox* mSortProgsSwitch = nullptr;
    VorelCheckbox* mSortLibSwitch = nullptr;
    VorelSlider* mVorelBrightness = nullptr;
};
