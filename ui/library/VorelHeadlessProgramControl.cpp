/*
 * Wraps a program listbox that fills the whole control. Calls go down to the list, and the list's
 * signals come back up through small slots that emit them again. The rows live in the list alone;
 * this class keeps only copies of the colours for its getters. Slot order rests on SetProgram,
 * since the AddProgram overloads place a row without comparing slots here. The SlotListDesign
 * functions set up such a control from outside.
 */
#include "ui/library/VorelHeadlessProgramControl.h"

#include "platform/Appearance.h"
#include "ui/controls/DazurevoColors.h"
#include "platform/RuntimeException.h"
#include "ui/library/VorelProgramListbox.h"

VorelHeadlessProgramControl::VorelHeadlessProgramControl(QWidget* parent)
    : ContainerControl(parent), mList(new VorelProgramListbox(this))
{
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    resize(240, 305);
    // Qt holds back the resize event of a widget that is not yet shown, so the list gets its first
    // geometry here rather than from resizeEvent.
    mList->setGeometry(rect());
    mList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mList->setColumnCount(1);
    mList->SetShowSelection(true);
    // These two text colours have no property on this control; they go straight to the list. The
    // black highlight and star colours below match the initial values of the members behind the
    // getters.
    mList->SetColoredTextColor(QColor(0xA7, 0x60, 0xF3));
    mList->SetColoredTextColorDM(QColor(0xA5, 0x40, 0xFF));
    mList->SetHighlightColor(QColor(0, 0, 0));
    mList->SetHighlightColorDM(QColor(0, 0, 0));
    mList->StarColor = QColor(0, 0, 0);
    mList->StarColorDM = QColor(0, 0, 0);

    connect(mList, &VorelProgramListbox::ProgSelectionChanged, this,
            &VorelHeadlessProgramControl::VorelProgramListbox1_ProgSelectionChanged);
    connect(mList, &VorelProgramListbox::ProgFavoriteChanged, this,
            &VorelHeadlessProgramControl::VorelProgramListbox1_ProgFavoriteChanged);
    connect(mList, &CellListBox::SelectionChanged, this,
            &VorelHeadlessProgramControl::VorelProgramListbox1_SelectionChanged);
    connect(&Appearance::instance(), &Appearance::Changed, this, [this] { Refresh(false); });
}

void VorelHeadlessProgramControl::VorelProgramListbox1_ProgSelectionChanged(const VorelProgramPtr& program)
{
    emit ProgSelectionChanged(program);
}

void VorelHeadlessProgramControl::VorelProgramListbox1_SelectionChanged()
{
    // The list's signal is received here without a row, so the row is asked for at the moment of
    // emission.
    emit SelectionChanged(mList->selectedRow());
}

void VorelHeadlessProgramControl::VorelProgramListbox1_ProgFavoriteChanged(const VorelProgramPtr& program)
{
    emit ProgFavoriteChanged(program);
}

void VorelHeadlessProgramControl::AddProgram(const VorelProgramPtr& program, qint64 slot)
{
    mList->AddProgram(program, slot);
}

void VorelHeadlessProgramControl::AddProgram(const VorelProgramPtr& program, qint64 row, qint64 slot)
{
    mList->AddProgram(program, row, slot);
}

void VorelHeadlessProgramControl::ClearPrograms()
{
    mList->removeAllRows();
}

void VorelHeadlessProgramControl::ClearSelection()
{
    mList->setSelectedRow(-1);
}

QList<VorelProgramPtr> VorelHeadlessProgramControl::SelectedPrograms() const
{
    QList<VorelProgramPtr> marked;
    for (int row = 0; row <= mList->lastRowIndex(); ++row) {
        VorelProgramPtr program = mList->ProgramAt(row);
        if (!program)
            throw NilObjectException(QStringLiteral("Row %1 of the device's slot list holds no program "
                                                    "(VorelHeadlessProgramControl.SelectedPrograms).")
                                         .arg(row));
        if (program->Selected())
            marked.append(std::move(program));
    }
    return marked;
}

void VorelHeadlessProgramControl::SetProgram(const VorelProgramPtr& program, qint64 slot)
{
    int at = 0;
    // The search runs from the end and stops at the first row with a smaller slot. With slots 1,
    // 3, 5, slot 4 stops at 3 and goes in at row 2; a second 3 stops at 1 and goes in at row 1. If
    // no row has a smaller slot, or the list is empty, at stays 0.
    for (int n = mList->lastRowIndex(); n >= 0; --n) {
        if (mList->cellTag(n, 0).toLongLong() < slot) {
            at = n + 1;
            break;
        }
    }
    mList->AddProgram(program, at, slot);
    for (int column = 0; column < 4; ++column)
        mList->refreshCell(at, column);
}

void VorelHeadlessProgramControl::Refresh(bool immediately)
{
    if (immediately)
        repaint();
    else
        update();
    mList->refresh(immediately);
}

void VorelHeadlessProgramControl::SetHighlightColor(const QColor& color)
{
    // The member serves the getter and the list's copy serves the drawing, so both must be set
    // together.
    mHightlightColor = color;
    mList->SetHighlightColor(color);
    Refresh(false);
}

void VorelHeadlessProgramControl::SetHighlightColorDM(const QColor& color)
{
    mHightlightColorDM = color;
    mList->SetHighlightColorDM(color);
    Refresh(false);
}

void VorelHeadlessProgramControl::SetStarColor(const QColor& color)
{
    mStarColor = color;
    mList->StarColor = color;
    Refresh(false);
}

void VorelHeadlessProgramControl::SetStarColorDM(const QColor& color)
{
    mStarColorDM = color;
    mList->StarColorDM = color;
    Refresh(false);
}

void VorelHeadlessProgramControl::openChildren()
{
    mList->open();
}

void VorelHeadlessProgramControl::resizeEvent(QResizeEvent* event)
{
    ContainerControl::resizeEvent(event);
    mList->setGeometry(rect());
}

namespace SlotListDesign {

void ApplyDesignColours(VorelHeadlessProgramControl& slotList)
{
    slotList.SetHeaderBackgroundColor(QColor(0xB6, 0xC6, 0xF5));
    slotList.SetHeaderBackgroundColorDM(QColor(0x3F, 0x13, 0x39));
    slotList.SetHighlightColor(QColor(0xB6, 0xC6, 0xF5));
    slotList.SetHighlightColorDM(QColor(0xD7, 0x64, 0xD4));
    slotList.SetStarColorDM(QColor(0xD7, 0x64, 0xD4));
    slotList.SetStarColor(QColor(0x8D, 0x87, 0xFF));
}

void Opening(VorelHeadlessProgramControl& slotList)
{
    using DazurevoColors::Brighten;
    using DazurevoColors::Saturate;
    // These replace the highlight colours set by ApplyDesignColours, so Opening has to run after
    // it; the star colours stay as they were. In each expression the saturation changes first and
    // the brightness second.
    slotList.SetHighlightColor(Brighten(Saturate(QColor(0xB4, 0x5E, 0xE9), -20), 15));
    slotList.SetHighlightColorDM(Brighten(Saturate(QColor(0xAB, 0x4D, 0xFF), -55), -70));
    slotList.VorelProgramListbox1()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

} // namespace SlotListDesign
