#pragma once
// The tile of one library category: a rounded card with a coloured header
// band carrying the category's title, over a VorelProgramListbox with one row
// per program. A double press on the header marks every program of the
// category (with Alt held: unmarks the marked ones). The list's mark,
// favourite and row-selection events are passed on, and wheel movement over
// the list can be handed to the owner as Scroll instead of scrolling the list.
#include "ui/library/CellListBox.h"
#include "ui/library/ContainerControl.h"
#include "core/VorelProgram.h"

#include <QColor>
#include <QList>

#include <functional>

class QPainter;
class VorelProgramListbox;

class VorelProgramControl : public ContainerControl {
    Q_OBJECT
public:
    // Title, header colours (light, dark), title colours (light, dark) and the
    // title size in points.
    VorelProgramControl(const QString& title, const QColor& header, const QColor& headerDM, const QColor& text,
                        const QColor& textDM, double titleSize, QWidget* parent = nullptr);
    // Title, category index (chooses the palette entry) and title size.
    VorelProgramControl(const QString& title, qint64 categoryIndex, double titleSize, QWidget* parent = nullptr);

    // Hands the tile on to another category: it is then as the constructor
    // above makes it, empty, and opens anew at its next embedding.
    void Rebind(const QString& title, qint64 categoryIndex, double titleSize);

    // Where the state of the Alt key comes from (tests); nullptr: the keyboard.
    static void SetAltKeyProvider(std::function<bool()> provider);

    QWidget* Canvas1() const;
    void releasePictures() override;
    void paintPicturesAhead(qreal ratio) override;
    bool HoldsPictures() const;
    VorelProgramListbox* VorelProgramListbox1() const { return mList; }

    // The category's database index; kept for the owner.
    qint64 DBIndex = 0;

    QString FontName() const { return mFontName; }
    void SetFontName(const QString& name);
    QColor HeaderBackgroundColor() const { return mHeaderBackgroundColor; }
    void SetHeaderBackgroundColor(const QColor& color);
    QColor HeaderBackgroundColorDM() const { return mHeaderBackgroundColorDM; }
    void SetHeaderBackgroundColorDM(const QColor& color);
    bool IgnoreScroll() const { return mIgnoreScroll; }
    void SetIgnoreScroll(bool ignore) { mIgnoreScroll = ignore; }
    QColor TextColor() const { return mTextBackgroundColor; }
    void SetTextColor(const QColor& color);
    QColor TextColorDM() const { return mTextColorDM; }
    void SetTextColorDM(const QColor& color);
    QString Title() const { return mTitle; }
    void SetTitle(const QString& title);
    double TitleSize() const { return mTitleSize; }
    void SetTitleSize(double size);

    qint64 ProgramCount() const;
    // Rows whose program is marked, as the list counts them.
    qint64 SelectedItemCount() const;
    // The same count walked by the tile itself.
    qint64 SelectedProgramCount() const;

    void AddProgram(const VorelProgramPtr& program, qint64 slot);
    // Appends the programs in order, as one AddProgram each would.
    void AddPrograms(const QList<VorelProgramPtr>& programs, qint64 slot);
    void ClearPrograms();
    // Empties the list quietly (no selection event) and hands over its rows,
    // which hold the records' last references.
    QVector<CellListBox::Row> TakePrograms();
    // Clears the list's highlighted row; the marks stay.
    void ClearSelection();
    void Refresh(bool immediately);
    // The program of the highlighted row, nullptr without one.
    VorelProgramPtr SelectedProgram() const;
    // The marked programs in row order.
    QList<VorelProgramPtr> SelectedPrograms() const;
    // Clears every mark without raising events.
    void UnselectAll();

signals:
    void ProgFavoriteChanged(const VorelProgramPtr& program);
    void ProgSelectionChanged(const VorelProgramPtr& program);
    void Scroll(qint64 deltaX, qint64 deltaY);
    void SelectionChanged(qint64 row);

protected:
    void openChildren() override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    class Canvas;
    friend class Canvas;

    explicit VorelProgramControl(const QString& title, QWidget* parent);
    void applyPalette(qint64 categoryIndex, double titleSize);
    void Canvas1_Paint(QPainter& g);
    bool Canvas1_MouseDown(int x, int y);
    void Canvas1_DoublePressed();
    bool VorelProgramListbox1_MouseWheel(int x, int y, int deltaX, int deltaY);
    VorelProgramPtr programOf(int row, const char* location) const;
    int listTop() const;
    // What the canvas shows, as one number: its picture is kept while it holds.
    quint64 canvasKey() const;

    Canvas* mCanvas = nullptr;
    VorelProgramListbox* mList = nullptr;

    QString mFontName = QStringLiteral("Open Sans Bold");
    QColor mHeaderBackgroundColor = QColor(0, 0, 0);
    QColor mHeaderBackgroundColorDM = QColor(0, 0, 0);
    bool mIgnoreScroll = false;
    QColor mTextBackgroundColor = QColor(0, 0, 0);
    QColor mTextColorDM = QColor(0, 0, 0);
    QString mTitle;
    double mTitleSize = 20;
};
