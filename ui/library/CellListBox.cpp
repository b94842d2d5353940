/*
 * Keeps rows of cells, paints those in view and turns mouse presses into row and column hits. The
 * vertical scroll bar counts rows, so its value is the first row in view and feeds painting,
 * hit-testing and cell rectangles alike. Setters that change what the list draws raise a paint
 * generation; with caching on, that number is part of the key under which the rows' picture is
 * kept, so a paint with an unchanged key can copy the picture. Column widths are worked out afresh
 * from the width list and the viewport's width wherever they are needed, which keeps hits in step
 * with what is painted.
 */
#include "ui/library/CellListBox.h"

#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include <QEvent>
#include <QScopeGuard>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStringList>

#include <algorithm>
#include <utility>

// The list's scroll bar. While the list keeps its pictures, so does the bar:
// a move of the list (a scroll of the wall it stands on) copies it instead of
// having the style draw it again. Whenever the pointer is over the bar, or
// the style animates its bars, the bar draws itself as usual.
class CellListBox::KeptScrollBar : public QScrollBar {
public:
    explicit KeptScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

    bool kept = false;
    void release() { mPicture.release(); }
    void paintAhead(qreal ratio)
    {
        if (keepsPicture() && isVisible())
            mPicture.prepare(size(), ratio, pictureKey(), [this](QPainter& g) { drawBar(g); });
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Decided anew at each paint, since the pointer, a press or a change of style can end the
        // keeping at any moment.
        if (!keepsPicture()) {
            mPicture.release();
            QScrollBar::paintEvent(event);
            return;
        }
        QPainter g(this);
        mPicture.draw(g, size(), pictureKey(), [this](QPainter& picture) { drawBar(picture); });
    }

private:
    bool keepsPicture() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        // A transient bar fades in and out under the style's control, which a fixed picture would
        // freeze.
        return kept && !underMouse() && !isSliderDown()
               && !style()->styleHint(QStyle::SH_ScrollBar_Transient, &option, this);
    }
    // The bar as it stands while no part of it is pressed or under the pointer.
    void drawBar(QPainter& g) const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        option.activeSubControls = QStyle::SC_None;
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &g, this);
    }
    // Mixes what the style reads to draw the bar, including the style and the palette, so a change
    // in any of them gives another key. The size is left out because the cache is handed it
    // separately.
    quint64 pictureKey() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        quint64 key = PictureCache::mix(quint64(option.state), quint64(quintptr(style())));
        key = PictureCache::mix(key, Appearance::isDark());
        for (const qint64 value : {qint64(option.minimum), qint64(option.maximum), qint64(option.sliderPosition),
                                   qint64(option.pageStep), qint64(option.singleStep), qint64(option.orientation),
                                   qint64(option.upsideDown), palette().cacheKey()})
            key = PictureCache::mix(key, quint64(value));
        return key;
    }

    PictureCache mPicture;
};

CellListBox::CellListBox(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area deletes its former bar and takes ownership of this one, so the bar's own
    // settings must follow the swap or they would be lost with the old bar.
    mBar = new KeptScrollBar(this);
    setVerticalScrollBar(mBar);
    verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setSingleStep(1);
    // Without a fill, the parent shows through wherever neither a hook nor the highlight paints.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    mCellFont = font();
}

// Takes two passes: the first reads fixed widths and shares, the second divides what is left. For
// "20, *, 2*, 20" over 141 the fixed widths take 40 and leave 101; the shares get 33 and 67, and
// the odd pixel goes to the last share, giving 20, 33, 68, 20.
QVector<int> CellListBox::ColumnWidthsFor(const QString& widthList, int columns, int total)
{
    QVector<int> widths(std::max(columns, 0), 0);
    QVector<double> shares(widths.size(), 0.0);
    const QStringList parts = widthList.split(QLatin1Char(','));
    int fixed = 0;
    double shareSum = 0;
    for (int c = 0; c < widths.size(); ++c) {
        const QString part = c < parts.size() ? parts[c].trimmed() : QString();
        if (part.isEmpty() || part.endsWith(QLatin1Char('*'))) {
            const QString count = part.chopped(part.isEmpty() ? 0 : 1).trimmed();
            bool ok = false;
            const double share = count.isEmpty() ? 1.0 : count.toDouble(&ok);
            // "*" alone is one share, "2*" is two; a count that is not a number falls back to one
            // share, and a negative one to none.
            shares[c] = count.isEmpty() || ok ? std::max(share, 0.0) : 1.0;
            shareSum += shares[c];
        } else {
            // An entry that is not a whole number reads as 0, which leaves the column without
            // width.
            widths[c] = std::max(part.toInt(), 0);
            fixed += widths[c];
        }
    }
    // If the fixed widths exceed the total, the shares get nothing and the columns run past the
    // right edge.
    const int rest = std::max(total - fixed, 0);
    int given = 0;
    int lastShare = -1;
    for (int c = 0; c < widths.size(); ++c) {
        // A column with a share of 0 is passed over, so it cannot become the one that receives the
        // rounding leftover.
        if (shares[c] > 0 && shareSum > 0) {
            widths[c] = int(rest * shares[c] / shareSum);
            given += widths[c];
            lastShare = c;
        }
    }
    if (lastShare >= 0)
        widths[lastShare] += rest - given;
    return widths;
}

CellListBox::Hit CellListBox::HitTest(QPoint pos, int topRow, int rowHeight, int rowCount, const QVector<int>& widths)
{
    Hit hit;
    // Division rounds toward zero, so without this test a point just above the list would count as
    // part of the top row.
    if (rowHeight <= 0 || pos.y() < 0)
        return hit;
    // With top row 10 and rows 16 high, y 40 falls in row 12, 8 pixels down.
    const int row = topRow + pos.y() / rowHeight;
    // Below the last row only the row is -1; column, x and y are still filled in for the press
    // hook.
    hit.row = row < rowCount ? row : -1;
    hit.y = pos.y() % rowHeight;
    int left = 0;
    for (int c = 0; c < widths.size(); ++c) {
        if (pos.x() >= left && pos.x() < left + widths[c]) {
            hit.column = c;
            hit.x = pos.x() - left;
            break;
        }
        left += widths[c];
    }
    if (hit.column < 0)
        hit.x = pos.x() - left;
    return hit;
}

void CellListBox::setColumnCount(int count)
{
    mColumnCount = std::max(count, 1);
    mAlignments.resize(mColumnCount);
    contentChanged();
}

void CellListBox::setColumnWidths(const QString& widthList)
{
    mColumnWidthList = widthList;
    contentChanged();
}

QVector<int> CellListBox::currentColumnWidths() const
{
    return ColumnWidthsFor(mColumnWidthList, mColumnCount, viewport()->width());
}

void CellListBox::setColumnAlignment(int column, Alignment alignment)
{
    if (column < 0 || column >= mColumnCount)
        return;
    // The vector starts out empty while the column count is already 1, so it must be sized before
    // it is indexed.
    mAlignments.resize(mColumnCount);
    mAlignments[column] = alignment;
    contentChanged();
}

CellListBox::Alignment CellListBox::columnAlignment(int column) const
{
    return column >= 0 && column < mAlignments.size() ? mAlignments[column] : Alignment::Default;
}

void CellListBox::setRowHeight(int height)
{
    // Kept at 1 or more because the scroll range, the visible row count and the painting divide by
    // it.
    mRowHeight = std::max(height, 1);
    updateScrollRange();
    contentChanged();
}

void CellListBox::setCellFont(const QFont& font)
{
    mCellFont = font;
    contentChanged();
}

void CellListBox::addRow(const QVariant& tag)
{
    insertRow(rowCount(), tag);
}

void CellListBox::addRows(const QList<QVariant>& tags, const QVariant& firstCellTag)
{
    if (tags.isEmpty())
        return;
    const int first = rowCount();
    mRows.reserve(first + tags.size());
    for (const QVariant& tag : tags)
        mRows.append(Row{tag, {}});
    for (int row = first; row < rowCount(); ++row)
        setCellTag(row, 0, firstCellTag);
    updateScrollRange();
    contentChanged();
}

void CellListBox::insertRow(int index, const QVariant& tag)
{
    index = std::clamp(index, 0, rowCount());
    mRows.insert(index, Row{tag, {}});
    // The selection stays with the same row's data as it moves down. Its index changes without a
    // SelectionChanged.
    if (mSelectedRow >= index)
        ++mSelectedRow;
    updateScrollRange();
    contentChanged();
}

void CellListBox::removeAllRows()
{
    takeAllRows();
}

QVector<CellListBox::Row> CellListBox::takeAllRows()
{
    QVector<Row> taken = std::exchange(mRows, {});
    updateScrollRange();
    // Comes after the rows are gone, so a SelectionChanged handler finds the list already empty.
    setSelectedRow(-1);
    contentChanged();
    return taken;
}

QVariant CellListBox::rowTag(int row) const
{
    return row >= 0 && row < rowCount() ? mRows[row].tag : QVariant();
}

void CellListBox::setRowTag(int row, const QVariant& tag)
{
    if (row >= 0 && row < rowCount())
        mRows[row].tag = tag;
}

// Cells are made on first write: a row grows up to the asked column, while the const overload
// gives null for a cell not made yet. The pointer holds only until the rows or the row's cells
// change.
CellListBox::Cell* CellListBox::cellAt(int row, int column)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= mColumnCount)
        return nullptr;
    QVector<Cell>& cells = mRows[row].cells;
    if (cells.size() <= column)
        cells.resize(column + 1);
    return &cells[column];
}

const CellListBox::Cell* CellListBox::cellAt(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= mRows[row].cells.size())
        return nullptr;
    return &mRows[row].cells[column];
}

QVariant CellListBox::cellTag(int row, int column) const
{
    const Cell* cell = cellAt(row, column);
    return cell ? cell->tag : QVariant();
}

// Tags cause no repaint, as the list itself draws none of them; a hook that paints from a tag
// needs a refresh() or a RowsFingerprint that covers it.
void CellListBox::setCellTag(int row, int column, const QVariant& tag)
{
    if (Cell* cell = cellAt(row, column))
        cell->tag = tag;
}

QString CellListBox::cellText(int row, int column) const
{
    const Cell* cell = cellAt(row, column);
    return cell ? cell->text : QString();
}

void CellListBox::setCellText(int row, int column, const QString& text)
{
    if (Cell* cell = cellAt(row, column)) {
        cell->text = text;
        refreshCell(row, column);
    }
}

void CellListBox::setSelectedRow(int row)
{
    if (row < -1 || row >= rowCount())
        row = -1;
    // Also ends the recursion when a SelectionChanged handler sets the same row again.
    if (row == mSelectedRow)
        return;
    const int old = mSelectedRow;
    mSelectedRow = row;
    for (int c = 0; c < mColumnCount; ++c) {
        refreshCell(old, c);
        refreshCell(row, c);
    }
    emit SelectionChanged(row);
}

int CellListBox::topRow() const
{
    return verticalScrollBar()->value();
}

void CellListBox::setTopRow(int row)
{
    // The bar clamps the value to its range, so a row near the end may not reach the top.
    verticalScrollBar()->setValue(row);
}

int CellListBox::visibleRowCount() const
{
    return std::max(viewport()->height() / mRowHeight, 1);
}

QRect CellListBox::cellRect(int row, int column) const
{
    const QVector<int> widths = currentColumnWidths();
    if (column < 0 || column >= widths.size())
        return {};
    int left = 0;
    for (int c = 0; c < column; ++c)
        left += widths[c];
    return QRect(left, (row - topRow()) * mRowHeight, widths[column], mRowHeight);
}

void CellListBox::refreshCell(int row, int column)
{
    if (row < 0)
        return;
    // Raised even for a cell out of view, where no update is requested.
    ++mPaintGeneration;
    const QRect r = cellRect(row, column);
    if (!r.isEmpty() && r.intersects(viewport()->rect()))
        viewport()->update(r);
}

void CellListBox::refresh(bool immediately)
{
    // Asked from the picture being painted (a star made on its first use),
    // the picture shows the change already.
    if (!mPaintingRows)
        ++mPaintGeneration;
    if (immediately)
        viewport()->repaint();
    else
        viewport()->update();
}

void CellListBox::open()
{
    if (mOpen)
        return;
    // Set before the hook runs, so an OnOpen that leads back here does not run twice.
    mOpen = true;
    OnOpen();
}

bool CellListBox::CellPressed(int, int, int, int)
{
    return false;
}

void CellListBox::CellDoublePressed(int, int) {}

bool CellListBox::CellBackgroundPaint(QPainter&, QSize, int, int)
{
    return false;
}

bool CellListBox::CellTextPaint(QPainter&, QSize, int, int, int, int)
{
    return false;
}

void CellListBox::OnOpen() {}

int CellListBox::textBaseline() const
{
    const QFontMetrics metrics(mCellFont);
    // Centres ascent plus descent in the row: height 20, ascent 12 and descent 4 put the baseline
    // at 14, with 2 pixels free above and below.
    return (mRowHeight + metrics.ascent() - metrics.descent()) / 2;
}

void CellListBox::contentChanged()
{
    ++mPaintGeneration;
    viewport()->update();
}

void CellListBox::paintEvent(QPaintEvent*)
{
    QPainter g(viewport());
    if (!mPaintCached) {
        paintRows(g);
        return;
    }
    // A repaint that only follows a move of the list (a scroll of the wall
    // it stands on) copies the last picture instead of drawing every cell.
    mPicture.draw(g, viewport()->size(), pictureKey(), [this](QPainter& picture) { paintPicture(picture); });
}

// Everything the rows' picture shows besides its size.
quint64 CellListBox::pictureKey() const
{
    // Rounded up to count a row cut off at the bottom: height 100 with rows of 16 gives 7.
    // paintRows() rounds the same way, so the fingerprint covers each row painted.
    const int rows = (viewport()->height() + mRowHeight - 1) / mRowHeight;
    quint64 key = PictureCache::mix(mPaintGeneration, quint64(topRow()));
    key = PictureCache::mix(key, quint64(qint64(mSelectedRow)));
    return PictureCache::mix(key, RowsFingerprint(topRow(), rows));
}

void CellListBox::setPaintCached(bool on)
{
    mPaintCached = on;
    mBar->kept = on;
    if (!on)
        releasePicture();
}

void CellListBox::releasePicture()
{
    mPicture.release();
    mBar->release();
}

void CellListBox::paintPictureAhead(qreal ratio)
{
    if (!mPaintCached)
        return;
    // Uses the same key and painting as paintEvent(), so the picture fits the next paint if
    // nothing changes in between.
    mPicture.prepare(viewport()->size(), ratio, pictureKey(), [this](QPainter& picture) { paintPicture(picture); });
    mBar->paintAhead(ratio);
}

quint64 CellListBox::RowsFingerprint(int, int) const
{
    return 0;
}

void CellListBox::paintPicture(QPainter& g)
{
    // The key was taken before this painting began; a refresh() from a hook that raised the
    // generation now would outdate the new picture at once. The guard clears the flag even if a
    // hook throws.
    mPaintingRows = true;
    const auto done = qScopeGuard([this] { mPaintingRows = false; });
    paintRows(g);
}

void CellListBox::paintRows(QPainter& g)
{
    g.setFont(mCellFont);
    const QVector<int> widths = currentColumnWidths();
    const int first = topRow();
    const int rowsInView = (viewport()->height() + mRowHeight - 1) / mRowHeight;
    const int baseline = textBaseline();
    constexpr int kTextIndent = 2;
    const QPalette& palette = this->palette();
    for (int i = 0; i < rowsInView; ++i) {
        const int row = first + i;
        int left = 0;
        for (int column = 0; column < widths.size(); ++column) {
            const QSize cell(widths[column], mRowHeight);
            // Saved and restored around each cell, so that no hook's pen, font or clip reaches the
            // next one.
            g.save();
            g.translate(left, i * mRowHeight);
            g.setClipRect(QRect(QPoint(), cell));
            // The hook is asked first and for phantom rows too; by answering true it also takes
            // over showing the selection.
            if (!CellBackgroundPaint(g, cell, row, column) && row == mSelectedRow)
                g.fillRect(QRect(QPoint(), cell), palette.color(QPalette::Highlight));
            // The content hook is not called for phantom rows, so it can rely on the row existing.
            if (row < rowCount() && !CellTextPaint(g, cell, row, column, kTextIndent, baseline)) {
                const QString text = cellText(row, column);
                if (!text.isEmpty()) {
                    g.setPen(palette.color(row == mSelectedRow ? QPalette::HighlightedText : QPalette::Text));
                    Qt::Alignment align = Qt::AlignLeft;
                    if (columnAlignment(column) == Alignment::Center)
                        align = Qt::AlignHCenter;
                    else if (columnAlignment(column) == Alignment::Right)
                        align = Qt::AlignRight;
                    ControlPaint::DrawText(g, QRect(kTextIndent, 0, cell.width() - 2 * kTextIndent, cell.height()),
                               int(align | Qt::AlignVCenter), text);
                }
            }
            g.restore();
            left += widths[column];
        }
    }
}

CellListBox::Hit CellListBox::hitAt(QPoint pos) const
{
    return HitTest(pos, topRow(), mRowHeight, rowCount(), currentColumnWidths());
}

void CellListBox::press(QMouseEvent* event, bool second)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    const Hit hit = hitAt(event->position().toPoint());
    // The hook may change the rows before the selection is set; setSelectedRow() checks the index
    // against the rows there are then.
    if (!CellPressed(hit.row, hit.column, hit.x, hit.y) && hit.row >= 0)
        setSelectedRow(hit.row);
    // Gets the hit from before CellPressed ran, with row -1 for the empty space.
    if (second)
        CellDoublePressed(hit.row, hit.column);
}

void CellListBox::mousePressEvent(QMouseEvent* event)
{
    press(event, false);
}

void CellListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends this event in place of the second press, so it has to do the work of a press as
    // well.
    press(event, true);
}

void CellListBox::wheelEvent(QWheelEvent* event)
{
    const QPoint units = mWheel.take(*event);
    const QPoint pos = event->position().toPoint();
    // Calling an empty std::function throws, hence the test before the call.
    if (MouseWheel && MouseWheel(pos.x(), pos.y(), units.x(), units.y())) {
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void CellListBox::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void CellListBox::showEvent(QShowEvent* event)
{
    // Opens first, so that rows added by OnOpen are there for the first paint.
    open();
    QAbstractScrollArea::showEvent(event);
}

void CellListBox::changeEvent(QEvent* event)
{
    // The key of the rows' picture holds neither palette nor style, so the generation has to rise
    // for them.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        contentChanged();
    QAbstractScrollArea::changeEvent(event);
}

void CellListBox::scrollContentsBy(int, int)
{
    // The offsets count rows, not pixels, so the view is painted again instead of being shifted.
    contentChanged();
}

void CellListBox::updateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    const int visible = std::max(viewport()->height() / mRowHeight, 1);
    bar->setPageStep(visible);
    // The last value puts the final rows wholly in view: 100 rows with 6 visible scroll up to 94.
    // If all rows fit, the range is 0 to 0 and the bar hides.
    bar->setRange(0, std::max(rowCount() - visible, 0));
}
