#pragma once
// The device's slot list: the programs the connected Vorel holds, one row per
// occupied slot, in a VorelProgramListbox without a header band. Rows can be
// inserted in slot order; the marked programs are collected for deletion.
// The list's mark, favourite and row-selection events are passed on under the
// same names. Of the six colour properties, the highlight and star colours
// reach the list; the header colours are only kept.
#include "ui/library/ContainerControl.h"
#include "core/VorelProgram.h"

#include <QColor>
#include <QList>

class VorelProgramListbox;

class VorelHeadlessProgramControl : public ContainerControl {
    Q_OBJECT
public:
    explicit VorelHeadlessProgramControl(QWidget* parent = nullptr);

    VorelProgramListbox* VorelProgramListbox1() const { return mList; }

    // Appends a row for the program in `slot`.
    void AddProgram(const VorelProgramPtr& program, qint64 slot);
    // Inserts a row for the program in `slot` at position `row`.
    void AddProgram(const VorelProgramPtr& program, qint64 row, qint64 slot);
    void ClearPrograms();
    // Clears the list's highlighted row; the selection marks stay.
    void ClearSelection();
    // The programs whose selection mark is set, in row order. Throws
    // NilObjectException for a row without a program.
    QList<VorelProgramPtr> SelectedPrograms() const;
    // Inserts a row for the program before the first row, counted from the
    // end, whose slot is not smaller: rows in slot order stay in slot order,
    // and a slot that is there already gets a further row before its others.
    void SetProgram(const VorelProgramPtr& program, qint64 slot);
    // Repaints the container, then the list.
    void Refresh(bool immediately);

    QColor HeaderBackgroundColor() const { return mHeaderBackgroundColor; }
    void SetHeaderBackgroundColor(const QColor& color) { mHeaderBackgroundColor = color; }
    QColor HeaderBackgroundColorDM() const { return mHeaderBackgroundColorDM; }
    void SetHeaderBackgroundColorDM(const QColor& color) { mHeaderBackgroundColorDM = color; }
    QColor HighlightColor() const { return mHightlightColor; }
    void SetHighlightColor(const QColor& color);
    QColor HighlightColorDM() const { return mHightlightColorDM; }
    void SetHighlightColorDM(const QColor& color);
    QColor StarColor() const { return mStarColor; }
    void SetStarColor(const QColor& color);
    QColor StarColorDM() const { return mStarColorDM; }
    void SetStarColorDM(const QColor& color);

signals:
    void ProgFavoriteChanged(const VorelProgramPtr& program);
    void ProgSelectionChanged(const VorelProgramPtr& program);
    void SelectionChanged(qint64 row);

protected:
    void openChildren() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void VorelProgramListbox1_ProgSelectionChanged(const VorelProgramPtr& program);
    void VorelProgramListbox1_SelectionChanged();
    void VorelProgramListbox1_ProgFavoriteChanged(const VorelProgramPtr& program);

    VorelProgramListbox* mList = nullptr;
    QColor mHeaderBackgroundColor{0, 0, 0};
    QColor mHeaderBackgroundColorDM{0, 0, 0};
    QColor mHightlightColor{0, 0, 0};
    QColor mHightlightColorDM{0, 0, 0};
    QColor mStarColor{0, 0, 0};
    QColor mStarColorDM{0, 0, 0};
};

// How the main window sets up its slot list: the design colours when it
// creates it, and on opening the highlight colours it derives from its own
// palette and the vertical scroll bar (shown only while needed).
namespace SlotListDesign {
void ApplyDesignColours(VorelHeadlessProgramControl& slotList);
void Opening(VorelHeadlessProgramControl& slotList);
} // namespace SlotListDesign
