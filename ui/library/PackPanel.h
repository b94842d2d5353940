#pragma once
// The quick-pack panel: a count line ("7 Programs"), the quick-pack grid and
// a large install button that turns into a progress bar while the pack is
// written. The panel holds no programs of its own; it reports the user's
// choices (an item chosen in the grid, the install button pressed) and
// leaves every background to its owner through four paint events.
//
// The owner drives the install: it sets the button's mode, MaxValue and
// CurrentValue; a CurrentValue that reaches 100 percent puts the button back
// into plain mode 400 ms later.
#include "platform/Clock.h"
#include "ui/library/ContainerControl.h"
#include "core/VorelProgram.h"

#include <QList>
#include <QPair>
#include <QVariant>

#include <functional>

class PackControl;
class QPainter;
class RoundButton;
class VorelLabel;

class PackPanel : public ContainerControl {
    Q_OBJECT
public:
    explicit PackPanel(QWidget* parent = nullptr, Clock& clock = Clock::system());

    QWidget* BackgroundCanvas() const;
    RoundButton* PackButton() const { return mPackButton; }
    PackControl* PackControl1() const { return mPackControl1; }
    VorelLabel* ProgCountLabel() const { return mProgCountLabel; }

    // The number of steps that make 100 percent on the install button.
    qint64 MaxValue = 0;
    qint64 CurrentValue() const { return mCurrentValue; }
    // Stores the step and shows (100 / MaxValue) × value percent at once; at
    // 100 percent or more the button is reset 400 ms later. With MaxValue 0
    // there is nothing left to count: the button shows 100 percent and is
    // reset like after any finished run.
    void SetCurrentValue(qint64 value);

    // The programs of the grid in display order, each once.
    QList<VorelProgramPtr> AllPrograms() const;
    // Empties the grid; the count line and the button stay as they are.
    void ClearAll();
    void ClearSelection();
    VorelProgramPtr ProgramAtIndex(int index) const;
    // Plain mode, percentage 0, MaxValue and CurrentValue 0.
    void ResetPackButton();
    // Fills the grid and sets the count line to "<n> Programs".
    void SetList(const QList<VorelProgramPtr>& programs);
    // The same from pairs of texts, without programs.
    void SetLists(const QList<QPair<QVariant, QVariant>>& pairs);

    // Where the install button's left edge goes in a panel `panelWidth` wide.
    static int ButtonLeft(int panelWidth, int buttonWidth);

signals:
    void ItemSelectionChanged(int item, bool selected);
    void PackDefaultsToVorel();
    void PaintBackground(QPainter& g);
    void PaintButtonBackground(QPainter& g);
    void PaintLabelBackground(QPainter& g);
    void PaintPackControlBackground(QPainter& g);

protected:
    void openChildren() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Canvas;

    bool PackButton_Pressed();
    void PackButton_Opening();
    void ProgCountLabel_Opening();
    void setCount(qsizetype count);
    void centreButton();

    Clock& mClock;
    Canvas* mBackgroundCanvas = nullptr;
    RoundButton* mPackButton = nullptr;
    PackControl* mPackControl1 = nullptr;
    VorelLabel* mProgCountLabel = nullptr;
    qint64 mCurrentValue = 0;
};
