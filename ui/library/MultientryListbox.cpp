/*
 * Converts between cells and item indices in both directions and keeps the selection as a plain
 * index. A press runs from CellPressed through ItemIndex to SetSelectedItem and leaves as
 * ItemSelectionChanged. ItemAtSelection goes the other way, from an index to a tag, and AllItems
 * walks the rows with it. Both directions use columnCount() and mCellsPerItem, so an index kept
 * across a change of either may name another cell.
 */
#include "ui/library/MultientryListbox.h"

#include "ui/controls/ControlPaint.h"
#include "platform/RuntimeException.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The runtime columns of a five-item row of three cells each.
constexpr std::array<int, 5> kRuntimeColumns{1, 4, 7, 10, 13};
constexpr int kNarrowBelow = 800;

// Rounds toward minus infinity where integer division truncates: -1 over 14 gives -1, not 0, so
// the index -1 lands on row -1 instead of row 0.
int floorDiv(int a, int b)
{
    return int(std::floor(double(a) / double(b)));
}

} // namespace

MultientryListbox::MultientryListbox(QWidget* parent) : CellListBox(parent) {}

void MultientryListbox::SetCellsPerItem(int value)
{
    // Stored as given and used as a divisor, so the caller must keep it at 1 or more. The selected
    // index is not converted to the new width.
    mCellsPerItem = value;
    refresh(false);
}

void MultientryListbox::SetSelectedItem(int value)
{
    mSelectedItem = value;
    refresh(false);
}

int MultientryListbox::ItemIndex(int row, int column) const
{
    return row * columnCount() + floorDiv(column, mCellsPerItem);
}

QVariant MultientryListbox::ItemAtSelection(int index) const
{
    const int columns = columnCount();
    // The row part drops out of the remainder because it is a multiple of the column count. With
    // 14 columns and 3 cells, item 15 gives 45 % 14 = 3 and row 1, the cell that ItemIndex(1, 3)
    // maps back to 15.
    const int column = columns == 0 ? index * mCellsPerItem : (index * mCellsPerItem) % columns;
    const int row = floorDiv(index, columns);
    // A cell outside the list reads as no tag.
    return cellTag(row, column);
}

QVariantList MultientryListbox::AllItems() const
{
    QVariantList items;
    // The last position in a row, counted inclusively, so a shortened last item still counts: 14
    // columns of 3 cells give 13 ÷ 3 = 4, hence positions 0 to 4.
    const int positions = floorDiv(columnCount() - 1, mCellsPerItem);
    for (int row = 0; row <= lastRowIndex(); ++row) {
        for (int p = 0; p <= positions; ++p) {
            const QVariant item = ItemAtSelection(row * columnCount() + p);
            if (item.isValid() && !item.isNull())
                items.append(item);
        }
    }
    return items;
}

void MultientryListbox::ClearSelection()
{
    SetSelectedItem(-1);
    emit ItemSelectionChanged(-1, false);
}

void MultientryListbox::ResizeColumns()
{
    if (columnCount() <= kRuntimeColumns.back())
        throw OutOfBoundsException(QStringLiteral("The list has %1 columns; resizing its runtime columns needs 14 "
                                                  "(MultientryListbox.ResizeColumns).")
                                       .arg(columnCount()));
    // Column 1's stored maximum serves as the memory of the current state. It is empty at first,
    // so the first call writes the widths; later calls do so only when the width crosses the
    // limit.
    QString wanted;
    if (width() < kNarrowBelow && ColumnMaxWidthExpression(1) != QLatin1String("0"))
        wanted = QStringLiteral("0");
    else if (width() >= kNarrowBelow && ColumnMaxWidthExpression(1) != QLatin1String("60"))
        wanted = QStringLiteral("60");
    if (wanted.isEmpty())
        return;
    for (int column : kRuntimeColumns) {
        SetColumnMaxWidthExpression(column, wanted);
        SetColumnWidthExpression(column, wanted);
    }
}

QString MultientryListbox::ColumnWidthExpression(int column) const
{
    const QStringList parts = columnWidths().split(QLatin1Char(','));
    return column >= 0 && column < parts.size() ? parts[column].trimmed() : QString();
}

void MultientryListbox::SetColumnWidthExpression(int column, const QString& expression)
{
    if (column < 0 || column >= columnCount())
        return;
    QStringList parts = columnWidths().split(QLatin1Char(','));
    // Missing entries become "*" so that the index below exists: setting column 3 of "*,60" to
    // "20" in a four-column list gives "*,60,*,20".
    while (parts.size() < columnCount())
        parts.append(QStringLiteral("*"));
    parts[column] = expression;
    for (QString& part : parts)
        part = part.trimmed();
    setColumnWidths(parts.join(QLatin1Char(',')));
}

QString MultientryListbox::ColumnMaxWidthExpression(int column) const
{
    return column >= 0 && column < mMaxWidths.size() ? mMaxWidths[column] : QString();
}

void MultientryListbox::SetColumnMaxWidthExpression(int column, const QString& expression)
{
    if (column < 0 || column >= columnCount())
        return;
    // Grows only as far as this column; the gaps stay empty and read as not set.
    while (mMaxWidths.size() <= column)
        mMaxWidths.append(QString());
    mMaxWidths[column] = expression;
}

void MultientryListbox::DrawCellText(QPainter& g, QSize cell, int row, int column, const QColor& colour) const
{
    const QString text = cellText(row, column);
    if (text.isEmpty())
        return;
    constexpr int kIndent = 2;
    Qt::Alignment align = Qt::AlignLeft;
    if (columnAlignment(column) == Alignment::Center)
        align = Qt::AlignHCenter;
    else if (columnAlignment(column) == Alignment::Right)
        align = Qt::AlignRight;
    // The indent is taken off both sides, so a 60 pixel cell leaves 56 for the text, and the same
    // width decides where it is elided.
    const QRect area(kIndent, 0, cell.width() - 2 * kIndent, cell.height());
    g.setFont(cellFont());
    g.setPen(colour);
    // A text wider than its cell ends with an ellipsis instead of being cut
    // off mid-letter at the cell's edge.
    ControlPaint::DrawText(g, area, int(align | Qt::AlignVCenter),
               QFontMetricsF(cellFont()).elidedText(text, Qt::ElideRight, area.width()));
}

bool MultientryListbox::CellPressed(int row, int column, int x, int y)
{
    if (row < 0)
        return false;
    // The selection is stored before the signal, so a handler that reads SelectedItem() already
    // sees the new item. A second press on the same item is reported again.
    SetSelectedItem(ItemIndex(row, column));
    emit ItemSelectionChanged(mSelectedItem, true);
    return CellPressedEvent ? CellPressedEvent(row, column, x, y) : false;
}

bool MultientryListbox::CellBackgroundPaint(QPainter& g, QSize cell, int row, int column)
{
    return PaintCellBackground ? PaintCellBackground(g, cell, row, column) : false;
}

bool MultientryListbox::CellTextPaint(QPainter& g, QSize cell, int row, int column, int x, int y)
{
    return PaintCellText ? PaintCellText(g, cell, row, column, x, y) : false;
}

void MultientryListbox::OnOpen()
{
    emit Opening();
}
