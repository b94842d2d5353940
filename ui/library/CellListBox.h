#pragma once
// A list box of rows and cells that paints itself row by row. Rows carry a
// tag (any value) and per-cell texts and tags; subclasses answer hooks for a
// pressed cell (whose answer decides whether the row is also selected), a
// double press, and the painting of each cell's background and content.
//
// Only the rows in view are painted, and the empty space below the last row
// is painted as further ("phantom") rows that the hooks see with an index past
// the last one. The list scrolls by whole rows. It takes no keyboard focus.
#include <QAbstractScrollArea>
#include <QVariant>
#include <QVector>

#include "ui/controls/PictureCache.h"
#include "ui/library/WheelSteps.h"

#include <functional>

class QPainter;

class CellListBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Alignment { Default, Left, Center, Right };

    // Where a point of the list's rows falls: the row (-1 below the last row
    // or above the first) and the column (-1 right of the last column).
    struct Hit {
        int row = -1;
        int column = -1;
        int x = 0; // the point in the cell's own coordinates
        int y = 0;
        bool operator==(const Hit&) const = default;
    };

    explicit CellListBox(QWidget* parent = nullptr);

    // Widths of the columns for a width list such as "20, *, 57, 20":
    // whole numbers are fixed widths, "*" (or "n*") a share of what the fixed
    // widths leave of `total`. Missing entries count as "*"; a share never
    // goes below 0; rounding leftovers go to the last share.
    static QVector<int> ColumnWidthsFor(const QString& widthList, int columns, int total);
    // The cell under `pos` (viewport coordinates) for rows of `rowHeight`
    // starting with `topRow` at y 0.
    static Hit HitTest(QPoint pos, int topRow, int rowHeight, int rowCount, const QVector<int>& widths);

    void setColumnCount(int count);
    int columnCount() const { return mColumnCount; }
    void setColumnWidths(const QString& widthList);
    QString columnWidths() const { return mColumnWidthList; }
    // The current widths, from the width list and the viewport's width.
    QVector<int> currentColumnWidths() const;
    void setColumnAlignment(int column, Alignment alignment);
    Alignment columnAlignment(int column) const;
    void setRowHeight(int height);
    int rowHeight() const { return mRowHeight; }
    void setCellFont(const QFont& font);
    QFont cellFont() const { return mCellFont; }

    int rowCount() const { return int(mRows.size()); }
    int lastRowIndex() const { return rowCount() - 1; }
    void addRow(const QVariant& tag = {});
    // Appends one row per tag, the first cell of each tagged with firstCellTag;
    // the scroll range is set once for all of them.
    void addRows(const QList<QVariant>& tags, const QVariant& firstCellTag);
    void insertRow(int index, const QVariant& tag = {});
    void removeAllRows();
    QVariant rowTag(int row) const;
    // The row's tag itself, not a copy; the row must exist.
    const QVariant& rowTagRef(int row) const { return mRows[row].tag; }
    void setRowTag(int row, const QVariant& tag);
    QVariant cellTag(int row, int column) const;
    void setCellTag(int row, int column, const QVariant& tag);
    QString cellText(int row, int column) const;
    void setCellText(int row, int column, const QString& text);

    // The highlighted row (-1: none). Setting another row reports
    // SelectionChanged.
    int selectedRow() const { return mSelectedRow; }
    void setSelectedRow(int row);

    // The first row in view.
    int topRow() const;
    void setTopRow(int row);
    // Rows that fit wholly into the viewport (at least 1).
    int visibleRowCount() const;

    // The cell's rectangle in viewport coordinates (rows past the last one
    // included), empty for a column that does not exist.
    QRect cellRect(int row, int column) const;
    // Repaint requests: one cell, or the whole list (`immediately`: now).
    void refreshCell(int row, int column);
    void refresh(bool immediately = false);
    // Keeps the last picture of the rows and copies it while nothing it
    // shows has changed: a change goes through the list's own refreshes and
    // setters, or shows in RowsFingerprint.
    // The scroll bar keeps its picture too.
    void setPaintCached(bool on);
    void releasePicture();
    // Paints the pictures that the next paint copies, when pictures are kept.
    void paintPictureAhead(qreal ratio);
    bool holdsPicture() const { return mPicture.holds(); }

    // Opens the list once: applies its opening settings (the OnOpen hook).
    // Also done when the list is first shown.
    void open();
    bool isOpen() const { return mOpen; }

    // Wheel movement in the Parts' units (see WheelSteps); answering true
    // keeps the list from scrolling and the movement from going further.
    std::function<bool(int x, int y, int deltaX, int deltaY)> MouseWheel;

signals:
    void SelectionChanged(int row);

protected:
    // A press (also the second press of a double press) on a cell; the row
    // is -1 below the last row. True: handled, the row is not selected.
    virtual bool CellPressed(int row, int column, int x, int y);
    virtual void CellDoublePressed(int row, int column);
    // Paints a cell's background into `g` (origin at the cell's corner,
    // clipped to the cell). False: the list paints its own background.
    virtual bool CellBackgroundPaint(QPainter& g, QSize cell, int row, int column);
    // Paints a cell's content; (x, y) is where the list would put its text's
    // baseline. False: the list draws the cell's text.
    virtual bool CellTextPaint(QPainter& g, QSize cell, int row, int column, int x, int y);
    // Runs once, when the list opens.
    virtual void OnOpen();
    // What the rows first .. first + count - 1 show beyond the list's own
    // data (state of the objects they stand for), as one number; a cached
    // picture is drawn again when it changes.
    virtual quint64 RowsFingerprint(int first, int count) const;

    void paintEvent(QPaintEvent* event) override;
    quint64 pictureKey() const;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

public:
    struct Cell {
        QString text;
        QVariant tag;
    };
    struct Row {
        QVariant tag;
        QVector<Cell> cells;
    };
    // Empties the list as removeAllRows() does and hands over what its rows
    // held, so that the owner can free a large list where it suits it.
    QVector<Row> takeAllRows();

private:

    void contentChanged();
    void paintRows(QPainter& g);
    // Paints the kept picture of the rows.
    void paintPicture(QPainter& g);
    Hit hitAt(QPoint pos) const;
    Cell* cellAt(int row, int column);
    const Cell* cellAt(int row, int column) const;
    void press(QMouseEvent* event, bool second);
    void updateScrollRange();
    int textBaseline() const;

    int mColumnCount = 1;
    QString mColumnWidthList;
    QVector<Alignment> mAlignments;
    int mRowHeight = 16;
    QFont mCellFont;
    QVector<Row> mRows;
    int mSelectedRow = -1;
    bool mOpen = false;
    WheelSteps mWheel;
    bool mPaintCached = false;
    quint64 mPaintGeneration = 0;
    bool mPaintingRows = false;
    PictureCache mPicture;
    class KeptScrollBar;
    KeptScrollBar* mBar = nullptr;
};
