/*
 * Fills a 14-column list with five items per row and paints its cells through two hooks set in the
 * constructor. SetList and setLists both go through appendItem, which puts the tag on the name
 * cell, where ProgramAtIndex later finds it. Selection changes in the list are passed on as this
 * control's own signal. Fonts and alignments that depend on the settings are applied when the list
 * raises Opening, not at construction.
 */
#include "ui/library/PackControl.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "ui/controls/DazurevoColors.h"
#include "ui/library/LibraryCard.h"
#include "ui/library/MultientryListbox.h"
#include "platform/RuntimeException.h"

#include <QPainter>

#include <cmath>

namespace {

constexpr int kItemsPerRow = 5;
constexpr int kColumns = 14;
constexpr int kListLeft = 28;
constexpr int kListTop = 10;
constexpr int kListHeight = 80;
constexpr int kListRightMargin = 32;
const QColor kHighlightBase(0xAB, 0x53, 0xD1);

QColor panelOutline(bool dark)
{
    return dark ? DazurevoColors::SystemAware::Separator() : QColor(0xFF, 0xFF, 0xFF);
}

QColor separatorLine(bool dark)
{
    return dark ? DazurevoColors::SystemAware::Separator() : QColor(0xAA, 0xAA, 0xAA);
}

QColor cellText(bool dark)
{
    return dark ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x28, 0x28, 0x28);
}

} // namespace

PackControl::PackControl(QWidget* parent) : ContainerControl(parent), mList(new MultientryListbox(this))
{
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    resize(662, 100);

    mList->setGeometry(kListLeft, kListTop, 602, kListHeight);
    // Must stay at 14 or more: resizeEvent calls the list's ResizeColumns, which throws on fewer.
    mList->setColumnCount(kColumns);
    mList->setColumnWidths(QStringLiteral("*,60,20,*,60,20,*,60,20,*,60,20,*,60"));
    mList->SetCellsPerItem(3);
    mList->SetSelectedItem(-1);
    mList->setRowHeight(16);
    mList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mList->setCellFont(ControlPaint::Font(QStringLiteral("Open Sans"), 12));
    mList->PaintCellBackground = [this](QPainter& g, QSize cell, int row, int column) {
        return List_CellBackgroundPaint(g, cell, row, column);
    };
    mList->PaintCellText = [this](QPainter& g, QSize cell, int row, int column, int, int) {
        return List_CellTextPaint(g, cell, row, column);
    };
    connect(mList, &MultientryListbox::Opening, this, &PackControl::List_Opening);
    connect(mList, &MultientryListbox::ItemSelectionChanged, this, &PackControl::ItemSelectionChanged);
    // The panel and the list are separate widgets, and both take their colours from the appearance
    // while painting, so each needs its own repaint.
    connect(&Appearance::instance(), &Appearance::Changed, this, [this] {
        update();
        mList->refresh(false);
    });
}

void PackControl::ClearSelection()
{
    mList->ClearSelection();
}

VorelProgramPtr PackControl::ProgramAtIndex(int index) const
{
    // The index counts in strides of 14, not in list positions: the sixth program is item 14,
    // while 5 leads to cell 15 % 14 = 1, a runtime cell that carries no tag.
    return mList->ItemAtSelection(index).value<VorelProgramPtr>();
}

// The caller keeps `column` between calls and passes indices from 0 upward without gaps. Items 0
// to 4 start at columns 0, 3, 6, 9 and 12; the fifth leaves `column` at 15, past the end, but item
// 5 opens a new row and sets it back to 0 before it is used.
void PackControl::appendItem(int index, const QString& name, const QString& runtime, const QVariant& tag,
                             int& column)
{
    if (index % kItemsPerRow == 0) {
        mList->addRow();
        column = 0;
    }
    const int row = mList->lastRowIndex();
    mList->setCellText(row, column, name);
    mList->setCellTag(row, column, tag);
    mList->setCellText(row, column + 1, runtime);
    column += mList->CellsPerItem();
}

void PackControl::SetList(const QList<VorelProgramPtr>& programs)
{
    mList->removeAllRows();
    int column = 0;
    for (int i = 0; i < programs.size(); ++i) {
        const VorelProgramPtr& program = programs[i];
        if (!program)
            throw NilObjectException(
                QStringLiteral("Entry %1 of the quick pack holds no program (PackControl.SetList).").arg(i));
        appendItem(i, program->DisplayName(), program->FullRuntimeString(), QVariant::fromValue(program), column);
    }
}

void PackControl::setLists(const QList<QPair<QVariant, QVariant>>& pairs)
{
    mList->removeAllRows();
    int column = 0;
    // The empty tag makes AllItems skip these entries, so a grid filled this way yields no
    // programs.
    for (int i = 0; i < pairs.size(); ++i)
        appendItem(i, pairs[i].first.toString(), pairs[i].second.toString(), QVariant(), column);
}

// paintEvent also fills the panel with the plain colour, so the unselected cells blend into it.
QColor PackControl::CellFill(bool highlighted, bool dark)
{
    using DazurevoColors::Brighten;
    using DazurevoColors::Saturate;
    if (!highlighted)
        return dark ? QColor(0x0D, 0x0D, 0x1A) : QColor(0xFF, 0xFF, 0xFF);
    return dark ? Brighten(Saturate(kHighlightBase, -40), -50) : Brighten(Saturate(kHighlightBase, -20), 20);
}

bool PackControl::List_CellBackgroundPaint(QPainter& g, QSize cell, int row, int column)
{
    const bool dark = Appearance::isDark();
    const int cells = mList->CellsPerItem();
    // Phantom rows below the last one are painted alike; the highlight does
    // not ask whether a row holds data.
    const bool spacer = (column + 1) % cells == 0;
    const bool highlighted = mList->ItemIndex(row, column) == mList->SelectedItem() && !spacer;
    g.fillRect(QRect(QPoint(), cell), CellFill(highlighted, dark));
    if ((column + 1) % 3 == 0)
        g.fillRect(QRectF(std::floor(cell.width() / 2.0), 0, 1, cell.height()), separatorLine(dark));
    return true;
}

bool PackControl::List_CellTextPaint(QPainter& g, QSize cell, int row, int column)
{
    mList->DrawCellText(g, cell, row, column, cellText(Appearance::isDark()));
    return true;
}

void PackControl::List_Opening()
{
    mList->setCellFont(ControlPaint::Font(AppProperties::StandardFont(), 12));
    // Visits the runtime columns 1, 4, 7, 10 and 13.
    for (int column = 1; column < kColumns; column += 3)
        mList->setColumnAlignment(column, MultientryListbox::Alignment::Right);
}

void PackControl::openChildren()
{
    mList->open();
}

void PackControl::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    // The owner paints first, so its ground lies beneath the rounded panel. The painter lives only
    // during this call, so handlers must be connected directly and must not keep it.
    emit PaintBackground(g);
    const bool dark = Appearance::isDark();
    LibraryCard::Paint(g, QSizeF(size()), CellFill(false, dark), panelOutline(dark));
}

void PackControl::resizeEvent(QResizeEvent* event)
{
    ContainerControl::resizeEvent(event);
    // The margins take 60 pixels, and ResizeColumns then measures the list itself: the runtimes
    // appear once this control is 860 wide (list 800) and are hidden at 859. The width must
    // therefore be set first.
    mList->setGeometry(kListLeft, kListTop, std::max(0, width() - kListLeft - kListRightMargin), kListHeight);
    mList->ResizeColumns();
}
