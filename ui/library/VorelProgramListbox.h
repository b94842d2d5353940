#pragma once
// The list of program records that every program view is built on: one row
// per VorelProgram with a selection dot, the display name, the runtime and a
// favourite star. A press on the dot, the name or the runtime toggles the
// program's selection mark; a press on the star toggles its favourite mark.
// Each toggle changes the shared record and is reported as an event.
#include "ui/library/CellListBox.h"
#include "core/VorelProgram.h"

#include <QColor>
#include <QImage>

#include <functional>

class VorelProgramListbox : public CellListBox {
    Q_OBJECT
public:
    // Styles of the icon set the stars come from.
    enum class IconStyle { Regular = 0, Solid = 1 };

    // A picture of a fixed logical size kept at 1×, 2× and 3× resolution;
    // painting takes the one that fits the paint device.
    class HiDpiPicture {
    public:
        HiDpiPicture() = default;
        HiDpiPicture(QSize logicalSize, QImage x1, QImage x2, QImage x3);
        bool isNull() const { return mReps[0].isNull(); }
        QSize size() const { return mSize; }
        // The representation for a device of `ratio` pixels per point.
        QImage forRatio(qreal ratio) const;

    private:
        QSize mSize;
        QImage mReps[3];
    };

    // Draws the named icon of the icon set at width × height pixels in the
    // given colour on a transparent ground; a null image when it cannot.
    // Without one set, the icon set's provider draws the stars.
    using IconRenderer =
        std::function<QImage(IconStyle style, const QString& name, const QColor& tint, int width, int height)>;
    static void SetIconRenderer(IconRenderer renderer);

    // The folder "vorelIMG" (with "HollowStar.png") is made in; empty: the
    // user's pictures folder.
    static void SetPicturesFolder(const QString& folder);
    static QString PicturesFolder();

    explicit VorelProgramListbox(QWidget* parent = nullptr);

    // Appends a row for the program; `slot` becomes the tag of its first cell.
    void AddProgram(const VorelProgramPtr& program, qint64 slot);
    // Appends a row for each program, in order, as AddProgram does.
    void AddPrograms(const QList<VorelProgramPtr>& programs, qint64 slot);
    // Inserts a row at `row` with the program's name as the text of column 1.
    void AddProgram(const VorelProgramPtr& program, qint64 row, qint64 slot);
    // The highest row whose program Equals the given one; -1 for none.
    qint64 RowForVorelprog(const VorelProgramPtr& program) const;
    // The highest row whose first cell carries the slot; -1 for none.
    qint64 RowForSlot(qint64 slot) const;
    // Replaces the program of a row.
    void SetProgram(const VorelProgramPtr& program, qint64 row);
    // The row's program; nullptr for a row without one.
    VorelProgramPtr ProgramAt(qint64 row) const;
    // The same without taking a share of it, for a pass over every row.
    const VorelProgram* ProgramIn(qint64 row) const;

    QColor HighlightColor() const { return mHightlightColor; }
    void SetHighlightColor(const QColor& color);
    QColor HighlightColorDM() const { return mHightlightColorDM; }
    void SetHighlightColorDM(const QColor& color);
    bool ShowSelection() const { return mShowSelection; }
    void SetShowSelection(bool show);
    QColor ColoredTextColor() const { return mColoredTextColor; }
    void SetColoredTextColor(const QColor& color);
    QColor ColoredTextColorDM() const { return mColoredTextColorDM; }
    void SetColoredTextColorDM(const QColor& color);

    // The stars, built on first use in the star colour of the appearance in
    // effect then, and kept until a coloured-text colour is assigned.
    HiDpiPicture FilledStar();
    void SetFilledStar(const HiDpiPicture& picture) { mFilledStar = picture; }
    HiDpiPicture HollowStar();

    // Rows whose program carries the selection mark.
    qint64 SelectedItemCount() const;

    // The row and column of the last press (a row past the end taken as the
    // last row).
    qint64 currentRow() const { return mCurrentRow; }
    qint64 currentColumn() const { return mCurrentColumn; }
    // Forgets the last press, as a new list has none.
    void ForgetPress()
    {
        mCurrentRow = -1;
        mCurrentColumn = 0;
    }

    // Colours of the selection dot and the stars (no repaint on change).
    QColor StarColor = QColor(0, 0, 0);
    QColor StarColorDM = QColor(0, 0, 0);

    // Asked first for every cell background; true: the owner painted it.
    std::function<bool(QPainter& g, int row, int column)> PaintCellBackground;

signals:
    void Opening();
    void ProgFavoriteChanged(const VorelProgramPtr& program);
    void ProgSelectionChanged(const VorelProgramPtr& program);

protected:
    bool CellPressed(int row, int column, int x, int y) override;
    void CellDoublePressed(int row, int column) override;
    void OnOpen() override;
    bool CellBackgroundPaint(QPainter& g, QSize cell, int row, int column) override;
    bool CellTextPaint(QPainter& g, QSize cell, int row, int column, int x, int y) override;
    quint64 RowsFingerprint(int first, int count) const override;

private:
    HiDpiPicture buildStar(IconStyle style);
    void refreshRow(int row);

    qint64 mCurrentRow = -1;
    qint64 mCurrentColumn = 0;
    QColor mColoredTextColor = QColor(0, 0, 0);
    QColor mColoredTextColorDM = QColor(0, 0, 0);
    HiDpiPicture mFilledStar;
    QColor mHightlightColor = QColor(0, 0, 0);
    QColor mHightlightColorDM = QColor(0, 0, 0);
    QColor mReadableHighlightDM = QColor(0, 0, 0); // what the dark appearance paints
    HiDpiPicture mHollowStar;
    bool mShowSelection = true;
};
