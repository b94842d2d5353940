#pragma once
// A scrollable wall of tiles in masonry columns. The wall cuts its width into
// equal columns (as wide as the narrowest tile plus the gutter) and puts each
// visible tile, in list order, where the columns it needs are lowest. Tiles
// keep their own size; the wall only moves them. Two 16-pixel scroll bars,
// kept above the tiles, scroll the whole wall; scrolling moves each tile to
// its recorded unscrolled place less the bars' values and never lays out.
//
// Additions, removals and a live resize are laid out by one deferred refresh,
// 250 ms after the last of them; while additions wait for it the wall does
// not paint, so half-placed tiles never show.
#include "ui/library/ContainerControl.h"
#include "ui/library/Masonry.h"
#include "ui/library/WheelSteps.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <optional>

class QScrollBar;

class DazurevoWall : public QWidget {
    Q_OBJECT
public:
    // One tile still moving in an animated layout.
    struct AnimPart {
        QPointer<QWidget> o;
        qint64 x = 0;
        qint64 y = 0;
        double dX = 0;
        double dY = 0;
    };

    explicit DazurevoWall(QWidget* parent = nullptr);
    ~DazurevoWall() override;

    QScrollBar* Vert() const { return mVert; }
    QScrollBar* Horz() const { return mHorz; }

    // Appends a tile; with `embed` it becomes the wall's child at (0, 0) and
    // opens at once (on a shown wall it is shown once the additions pause).
    // Adding a tile that is already on the wall throws (after appending it
    // again).
    void AddItem(QWidget* tile, bool embed);
    // Inserts a tile at `index` (negative: at the front).
    void InsertItem(qint64 index, QWidget* tile, bool embed);
    QWidget* Item(qint64 index) const;
    qint64 ItemCount() const { return mItems.size(); }
    // Closes the tile at `index` and takes it off the wall.
    void RemoveItem(qint64 index);
    // Closes every tile, then lays the empty wall out at once.
    void RemoveAll();
    // Takes every tile off the wall as RemoveAll does, but hands the tiles
    // back hidden instead of closing them, for their owner to add again (a
    // tile so added opens anew) or to delete.
    QList<QWidget*> TakeAll();
    // Lays the tiles out for the current width and records their places.
    void Update();
    // Moves every child to its recorded place less the scroll bars' values.
    void Scroll();

    qint64 ColumnCount() const { return mColumns; }
    void SetColumnCount(qint64 value);
    qint64 GutterWidth() const { return mGutterWidth; }
    void SetGutterWidth(qint64 value);
    qint64 GutterHeight() const { return mGutterHeight; }
    void SetGutterHeight(qint64 value);
    qint64 MinColumns() const { return mMinColumns; }
    void SetMinColumns(qint64 value);

    // Slide tiles to their places in five steps instead of moving them.
    bool Animated = true;

    // Content extent of the last computation.
    qint64 intHeight() const { return mIntHeight; }
    qint64 intWidth() const { return mIntWidth; }
    // The next free y of each column after the last layout pass.
    const QVector<qint64>& columnsY() const { return mColumnsY; }
    const QList<AnimPart>& animParts() const { return mAnimParts; }
    qint64 animSteps() const { return mAnimSteps; }

    // The deferred refresh and the animation clock, and what they run.
    QTimer& refreshTimer() { return mRefreshTimer; }
    QTimer* animTimer() const { return mAnimTimer; }
    void doRefresh();
    void anim_Action();
    // The resizing step of a live resize (also run by every resize event)
    // and the end of one (refresh at once).
    void ResizingHook();
    void ResizedHook();
    // The wheel in (deltaX, deltaY) units; false: the movement goes on.
    bool MouseWheelHook(int x, int y, int deltaX, int deltaY);

signals:
    void ContainerResized(QWidget* tile);
    void Opening();
    void PositioningComplete();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void positionItems();
    void buildDictionary();
    void getHeightWidth();
    void placeBars();
    void scheduleRefresh(bool holdPainting);
    void paintAhead();
    void attach(QWidget* tile);
    void detach(QWidget* tile);
    void closeTile(QWidget* tile);
    void forgetAnimation(const QWidget* tile);
    void forgetTakenOff(QObject* tile);
    void embed(QWidget* tile, std::optional<QSize> size);
    bool showPendingTiles(qsizetype count);
    void bringBarsToFront();
    void itemResized(QWidget* tile);
    void layoutSetter(qint64& field, qint64 value);
    bool isBar(const QObject* child) const;
    void Vert_ValueChanged();
    void Horz_ValueChanged();

    QScrollBar* mVert = nullptr;
    QScrollBar* mHorz = nullptr;
    QList<QPointer<QWidget>> mItems;
    QVector<qint64> mColumnsY;
    qint64 mColumns = -1;
    qint64 mGutterWidth = 10;
    qint64 mGutterHeight = 10;
    qint64 mMinColumns = 2;
    qint64 mAnimMaxSteps = 5;
    QList<AnimPart> mAnimParts;
    qint64 mAnimSteps = 0;
    QTimer* mAnimTimer = nullptr;
    QTimer mRefreshTimer;
    // Every child's unscrolled place, from the last rebuild; none before it.
    std::optional<QHash<const QObject*, QPoint>> mControlDefault;
    // The size each tile had when last seen, to tell its own resizes.
    QHash<const QObject*, QSize> mAttached;
    qint64 mIntHeight = 0;
    qint64 mIntWidth = 0;
    bool isScrolling = false;
    bool mPaintingHeld = false;
    // While painting is held, the tiles are painted off screen one per turn
    // of the event loop (those painted so far are listed), so that the
    // layout's frame finds their pictures made.
    QTimer mPaintAheadTimer;
    QList<QPointer<QWidget>> mPaintedAhead;
    // Tiles embedded while the wall is shown, to be shown once the
    // additions pause (or by the layout, whichever comes first).
    QList<QPointer<QWidget>> mShowPending;
    // Tiles that TakeAll hid: an embedding shows them again.
    QSet<const QObject*> mTakenOff;
    bool mOpened = false;
    WheelSteps mWheel;
};
