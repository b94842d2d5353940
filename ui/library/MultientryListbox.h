#pragma once
// A list box that shows several items side by side in a row. Each item takes
// CellsPerItem adjacent cells; the cell (row, column) belongs to the item
// row × columnCount() + column ÷ CellsPerItem, so the row stride is the
// column count and item indices jump from one row to the next. The tag of an
// item's first cell carries the item's object.
//
// A press on any cell selects its item and reports it. The owner fills rows,
// cell texts and tags through the list box's own operations and may answer
// the cell painting hooks.
#include "ui/library/CellListBox.h"

#include <QColor>
#include <QStringList>
#include <QVariantList>

#include <functional>

class MultientryListbox : public CellListBox {
    Q_OBJECT
public:
    explicit MultientryListbox(QWidget* parent = nullptr);

    int CellsPerItem() const { return mCellsPerItem; }
    // At least 1; requests a repaint.
    void SetCellsPerItem(int value);
    // -1: none. Requests a repaint and raises no event.
    int SelectedItem() const { return mSelectedItem; }
    void SetSelectedItem(int value);

    // The item of a cell.
    int ItemIndex(int row, int column) const;
    // The tag of item `index`'s first cell; empty for a cell outside the
    // list or without a tag.
    virtual QVariant ItemAtSelection(int index) const;
    // The non-empty first-cell tags of every item, row by row.
    virtual QVariantList AllItems() const;
    // Selects no item and raises ItemSelectionChanged(-1, false), also when
    // nothing was selected.
    virtual void ClearSelection();
    // Hides the runtime columns 1, 4, 7, 10 and 13 while the list is
    // narrower than 800 pixels and shows them (60 pixels) from 800 on.
    // Throws OutOfBoundsException on a list of fewer than 14 columns.
    virtual void ResizeColumns();

    // A column's width expression as in setColumnWidths ("*", "60").
    QString ColumnWidthExpression(int column) const;
    void SetColumnWidthExpression(int column, const QString& expression);
    // A column's maximum width; only read back by ResizeColumns (empty until
    // set).
    QString ColumnMaxWidthExpression(int column) const;
    void SetColumnMaxWidthExpression(int column, const QString& expression);

    // Draws a cell's text in `colour` with the column's alignment, as the
    // list would.
    void DrawCellText(QPainter& g, QSize cell, int row, int column, const QColor& colour) const;

    // Raised at the end of a press that selected an item; its answer is the
    // press's (false or unset: the list box also selects the row).
    std::function<bool(int row, int column, int x, int y)> CellPressedEvent;
    // The painting hooks offered to the owner (true: painted).
    std::function<bool(QPainter& g, QSize cell, int row, int column)> PaintCellBackground;
    std::function<bool(QPainter& g, QSize cell, int row, int column, int x, int y)> PaintCellText;

signals:
    void ItemSelectionChanged(int item, bool selected);
    void Opening();

protected:
    bool CellPressed(int row, int column, int x, int y) override;
    bool CellBackgroundPaint(QPainter& g, QSize cell, int row, int column) override;
    bool CellTextPaint(QPainter& g, QSize cell, int row, int column, int x, int y) override;
    void OnOpen() override;

private:
    int mCellsPerItem = 3;
    int mSelectedItem = -1;
    QStringList mMaxWidths;
};
