#include "ui/library/DazurevoWall.h"

#include "ui/controls/ControlPaint.h"
#include "ui/library/ContainerControl.h"
#include "platform/RuntimeException.h"

#include <QChildEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBar = 16;
constexpr int kRefreshMs = 250;
constexpr int kAnimationMs = 10;
// How long the additions of tiles must pause before the tiles are painted
// ahead of the layout.
constexpr int kPaintAheadPauseMs = 20;
// Tiles shown per turn of the event loop once the additions pause.
constexpr qsizetype kShowSliceTiles = 12;

// Hidden on purpose, not merely never shown yet.
bool explicitlyHidden(const QWidget* tile)
{
    return tile->testAttribute(Qt::WA_WState_ExplicitShowHide) && tile->isHidden();
}

// Widget coordinates from the layout's 64-bit arithmetic.
int toCoordinate(qint64 value)
{
    return int(std::clamp<qint64>(value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

QScrollBar* makeBar(Qt::Orientation orientation, const QString& name, bool tracking, QWidget* parent)
{
    auto* bar = new QScrollBar(orientation, parent);
    bar->setObjectName(name);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setSingleStep(1);
    bar->setPageStep(20);
    bar->setTracking(tracking);
    bar->setFocusPolicy(Qt::NoFocus);
    return bar;
}

} // namespace

DazurevoWall::DazurevoWall(QWidget* parent) : QWidget(parent)
{
    resize(510, 460);
    mVert = makeBar(Qt::Vertical, QStringLiteral("Vert"), true, this);
    mVert->setGeometry(494, 0, kBar, 444);
    mHorz = makeBar(Qt::Horizontal, QStringLiteral("Horz"), false, this);
    mHorz->setGeometry(0, 444, 494, kBar);
    connect(mVert, &QScrollBar::valueChanged, this, &DazurevoWall::Vert_ValueChanged);
    connect(mHorz, &QScrollBar::valueChanged, this, &DazurevoWall::Horz_ValueChanged);
    mRefreshTimer.setSingleShot(true);
    // The layout comes when it is due: a coarse timer may put it off, or
    // bring it forward, by a twentieth.
    mRefreshTimer.setTimerType(Qt::PreciseTimer);
    mRefreshTimer.setInterval(kRefreshMs);
    connect(&mRefreshTimer, &QTimer::timeout, this, &DazurevoWall::doRefresh);
    mPaintAheadTimer.setSingleShot(true);
    connect(&mPaintAheadTimer, &QTimer::timeout, this, &DazurevoWall::paintAhead);
}

DazurevoWall::~DazurevoWall()
{
    mRefreshTimer.stop();
    mPaintAheadTimer.stop();
    for (const QPointer<QWidget>& tile : std::as_const(mItems)) {
        if (tile)
            tile->removeEventFilter(this);
    }
    // The children go first, while the records their removal updates exist.
    const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children)
        delete child;
}

bool DazurevoWall::isBar(const QObject* child) const
{
    return child == mVert || child == mHorz;
}

void DazurevoWall::embed(QWidget* tile, std::optional<QSize> size)
{
    const bool takenOff = mTakenOff.remove(tile);
    const bool hiddenByOwner = !takenOff && explicitlyHidden(tile);
    // TakeAll's hide was the wall's own, not the owner's.
    if (takenOff)
        tile->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
    if (tile->parentWidget() != this)
        tile->setParent(this);
    tile->move(0, 0);
    if (size)
        tile->resize(*size);
    if (auto* container = qobject_cast<ContainerControl*>(tile))
        container->open();
    if (hiddenByOwner || tile->isVisible())
        return;
    // Showing a child of a shown wall asks the display server where the
    // pointer is (for the enter event of a tile put under it), and that
    // answer waits for everything sent before, such as the window's last
    // frame. Painting is held until the layout, so the tile is shown once
    // the additions pause instead.
    if (isVisible())
        mShowPending.append(tile);
    else
        tile->show();
}

// Shows the tiles embedded since the additions paused, up to `count` of
// them; true when none is left waiting. A tile its owner hid meanwhile, or
// that left the wall, stays as it is.
bool DazurevoWall::showPendingTiles(qsizetype count)
{
    while (!mShowPending.isEmpty() && count-- > 0) {
        const QPointer<QWidget> tile = mShowPending.takeFirst();
        if (tile && mAttached.contains(tile.data()) && tile->parentWidget() == this && !explicitlyHidden(tile))
            tile->show();
    }
    return mShowPending.isEmpty();
}

void DazurevoWall::attach(QWidget* tile)
{
    if (mAttached.contains(tile))
        throw RuntimeException(
            QStringLiteral("DazurevoWall is unable to attach an event listener to the target container's Resized "
                           "event.\nPlease make sure the same container is not embedded twice and that the "
                           "container's class does not declare a Resized event of its own."));
    mAttached.insert(tile, tile->size());
    tile->installEventFilter(this);
    connect(tile, &QObject::destroyed, this, [this](QObject* gone) { mAttached.remove(gone); });
}

void DazurevoWall::detach(QWidget* tile)
{
    tile->removeEventFilter(this);
    disconnect(tile, &QObject::destroyed, this, nullptr);
    mAttached.remove(tile);
}

void DazurevoWall::forgetAnimation(const QWidget* tile)
{
    for (qsizetype i = mAnimParts.size() - 1; i >= 0; --i) {
        if (mAnimParts[i].o == tile)
            mAnimParts.removeAt(i);
    }
}

void DazurevoWall::closeTile(QWidget* tile)
{
    forgetAnimation(tile);
    tile->hide();
    tile->deleteLater();
}

void DazurevoWall::scheduleRefresh(bool holdPainting)
{
    mRefreshTimer.start();
    if (holdPainting && !mPaintingHeld) {
        mPaintingHeld = true;
        setUpdatesEnabled(false);
    }
    // The pictures are made once the additions pause: made between two
    // slices of a library build, they would hold back its last tile, and
    // with it the layout.
    if (mPaintingHeld)
        mPaintAheadTimer.start(kPaintAheadPauseMs);
}

// The wall waits a quarter of a second for its layout with nothing to do:
// the tiles that its first screenful will show make the pictures they keep
// for their repaints meanwhile (the category tiles keep one of their card
// and one of their rows), and the layout's frame copies them instead of
// drawing every tile, some 3 to 5 ms a tile. One tile per turn, so the
// window goes on answering; tiles beyond about the wall's own area are left
// to their first paint, as they may never be shown. That area counts the
// last row of tiles whole, as the screen shows it in part.
void DazurevoWall::paintAhead()
{
    if (!showPendingTiles(kShowSliceTiles)) {
        mPaintAheadTimer.start(0);
        return;
    }
    if (!mPaintingHeld)
        return;
    const qreal ratio = devicePixelRatioF();
    qint64 area = 0;
    const qint64 available = std::max(width() - mVert->width(), 1);
    for (const QPointer<QWidget>& item : std::as_const(mItems)) {
        auto* tile = qobject_cast<ContainerControl*>(item.data());
        if (!tile || tile->isHidden() || tile->size().isEmpty())
            continue;
        area += qint64(tile->width()) * tile->height();
        if (mPaintedAhead.contains(tile))
            continue;
        const qint64 rows = (qint64(height()) + tile->height() - 1) / tile->height();
        if (area > available * rows * tile->height() && !mPaintedAhead.isEmpty())
            return;
        tile->paintPicturesAhead(ratio);
        mPaintedAhead.append(tile);
        mPaintAheadTimer.start(0);
        return;
    }
}

void DazurevoWall::AddItem(QWidget* tile, bool embedIt)
{
    if (!tile)
        return;
    mItems.append(tile);
    if (embedIt)
        embed(tile, tile->size());
    attach(tile);
    scheduleRefresh(true);
}

void DazurevoWall::InsertItem(qint64 index, QWidget* tile, bool embedIt)
{
    if (!tile)
        return;
    mItems.insert(std::clamp<qint64>(index, 0, mItems.size()), tile);
    if (embedIt)
        embed(tile, std::nullopt);
    attach(tile);
    scheduleRefresh(true);
}

QWidget* DazurevoWall::Item(qint64 index) const
{
    return index >= 0 && index < mItems.size() ? mItems[index].data() : nullptr;
}

void DazurevoWall::RemoveItem(qint64 index)
{
    if (index < 0 || index >= mItems.size())
        return;
    if (QWidget* tile = mItems[index]) {
        detach(tile);
        closeTile(tile);
    }
    mItems.removeAt(index);
    scheduleRefresh(true);
}

void DazurevoWall::RemoveAll()
{
    for (qsizetype i = mItems.size() - 1; i >= 0; --i) {
        if (QWidget* tile = mItems[i]) {
            detach(tile);
            closeTile(tile);
        }
        mItems.removeAt(i);
    }
    positionItems();
    buildDictionary();
}

QList<QWidget*> DazurevoWall::TakeAll()
{
    QList<QWidget*> taken;
    for (qsizetype i = mItems.size() - 1; i >= 0; --i) {
        if (QWidget* tile = mItems[i]) {
            detach(tile);
            forgetAnimation(tile);
            tile->hide();
            mTakenOff.insert(tile);
            // Once per tile, however often it is taken off.
            connect(tile, &QObject::destroyed, this, &DazurevoWall::forgetTakenOff, Qt::UniqueConnection);
            taken.prepend(tile);
        }
        mItems.removeAt(i);
    }
    mPaintedAhead.clear();
    positionItems();
    buildDictionary();
    // A tile added again waits for the layout at (0, 0), not at its old place.
    for (const QWidget* tile : std::as_const(taken))
        mControlDefault->remove(tile);
    return taken;
}

void DazurevoWall::forgetTakenOff(QObject* tile)
{
    mTakenOff.remove(tile);
}

void DazurevoWall::Update()
{
    positionItems();
    buildDictionary();
}

void DazurevoWall::layoutSetter(qint64& field, qint64 value)
{
    field = value;
    positionItems();
    buildDictionary();
}

void DazurevoWall::SetColumnCount(qint64 value)
{
    layoutSetter(mColumns, value);
}

void DazurevoWall::SetGutterWidth(qint64 value)
{
    layoutSetter(mGutterWidth, value);
}

void DazurevoWall::SetGutterHeight(qint64 value)
{
    layoutSetter(mGutterHeight, value);
}

void DazurevoWall::SetMinColumns(qint64 value)
{
    layoutSetter(mMinColumns, value);
}

void DazurevoWall::positionItems()
{
    mAnimParts.clear();
    mAnimSteps = 0;
    mColumnsY.clear();
    mItems.removeAll(nullptr); // tiles deleted behind the wall's back
    showPendingTiles(mShowPending.size());
    if (mItems.isEmpty())
        return;

    QVector<Masonry::Tile> tiles;
    tiles.reserve(mItems.size());
    for (const QPointer<QWidget>& tile : std::as_const(mItems))
        tiles.append({tile->width(), tile->height(), tile->isHidden()});
    Masonry::Settings settings;
    settings.available = width() - mVert->width();
    settings.columnCount = mColumns;
    settings.minColumns = mMinColumns;
    settings.gutterWidth = mGutterWidth;
    settings.gutterHeight = mGutterHeight;
    const Masonry::Result layout = Masonry::Layout(tiles, settings);
    mColumnsY = layout.columnsY;

    for (qsizetype i = 0; i < mItems.size(); ++i) {
        const std::optional<Masonry::Placement>& place = layout.placements[i];
        if (!place)
            continue;
        QWidget* tile = mItems[i];
        if (Animated) {
            mAnimParts.append({tile, place->x, place->y, double(place->x - tile->x()) / double(mAnimMaxSteps),
                               double(place->y - tile->y()) / double(mAnimMaxSteps)});
            continue;
        }
        tile->move(toCoordinate(place->x), toCoordinate(place->y));
        if (place->span != 1)
            tile->update();
    }

    if (!Animated) {
        bringBarsToFront();
        emit PositioningComplete();
        return;
    }
    if (!mAnimTimer) {
        mAnimTimer = new QTimer(this);
        connect(mAnimTimer, &QTimer::timeout, this, &DazurevoWall::anim_Action);
    }
    mAnimTimer->start(kAnimationMs);
}

void DazurevoWall::bringBarsToFront()
{
    mVert->raise();
    mHorz->raise();
}

void DazurevoWall::buildDictionary()
{
    QHash<const QObject*, QPoint> places;
    for (QObject* child : children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control && !isBar(control))
            places.insert(control, control->pos());
    }
    mControlDefault = std::move(places);
    getHeightWidth();
}

void DazurevoWall::Scroll()
{
    if (!mControlDefault)
        return;
    const int v = std::max(mVert->value(), 0);
    const int h = std::max(mHorz->value(), 0);
    for (QObject* child : children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (!control || isBar(control))
            continue;
        const auto place = mControlDefault->constFind(control);
        if (place == mControlDefault->constEnd())
            continue; // added after the last record: the coming refresh places it
        control->move(place->x() - h, place->y() - v);
        // A tile more than a screen's height or width away from the part on
        // the screen lets go of its kept pictures, so that scrolling through
        // a large library does not keep one for every tile.
        if (auto* container = qobject_cast<ContainerControl*>(control);
            container && !rect().adjusted(-width(), -height(), width(), height()).intersects(control->geometry()))
            container->releasePictures();
    }
}

void DazurevoWall::getHeightWidth()
{
    isScrolling = true;
    mIntHeight = 0;
    mIntWidth = 0;
    for (QObject* child : children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (!control || isBar(control) || control->isHidden())
            continue;
        mIntHeight = std::max<qint64>(mIntHeight, control->y() + control->height());
        mIntWidth = std::max<qint64>(mIntWidth, control->x() + control->width());
    }
    const qint64 vertMax = mIntHeight + mHorz->height() - height();
    const qint64 horzMax = mIntWidth + mVert->width() - width();
    mVert->setRange(0, toCoordinate(std::max<qint64>(vertMax, 0)));
    mHorz->setRange(0, toCoordinate(std::max<qint64>(horzMax, 0)));
    const bool vertShown = vertMax > 0;
    const bool horzShown = horzMax > 0;
    mVert->setVisible(vertShown);
    mHorz->setVisible(horzShown);
    placeBars();
    isScrolling = false;
}

void DazurevoWall::placeBars()
{
    // Along the right and bottom edges; a bar runs the whole edge while the
    // other one is hidden, else it leaves the corner free.
    const int vertLength = mHorz->isHidden() ? height() : height() - mHorz->height();
    const int horzLength = mVert->isHidden() ? width() : width() - mVert->width();
    mVert->setGeometry(width() - mVert->width(), mVert->y(), mVert->width(), vertLength);
    mHorz->setGeometry(mHorz->x(), height() - mHorz->height(), horzLength, mHorz->height());
}

void DazurevoWall::Vert_ValueChanged()
{
    if (isScrolling)
        return;
    isScrolling = true;
    Scroll();
    isScrolling = false;
}

void DazurevoWall::Horz_ValueChanged()
{
    Vert_ValueChanged();
}

bool DazurevoWall::MouseWheelHook(int, int, int deltaX, int deltaY)
{
    const double kV = double(mIntHeight) / 100.0;
    const double mV = std::max(kV, double(deltaY));
    mVert->setValue(ControlPaint::SaturatingInt(mVert->value() + mV * deltaY));
    const double kH = double(mIntWidth) / 200.0;
    const double mH = std::max(kH, double(deltaX));
    mHorz->setValue(ControlPaint::SaturatingInt(mHorz->value() + mH * deltaX));
    return false;
}

void DazurevoWall::wheelEvent(QWheelEvent* event)
{
    const QPoint units = mWheel.take(*event);
    const QPoint pos = event->position().toPoint();
    event->setAccepted(MouseWheelHook(pos.x(), pos.y(), units.x(), units.y()));
}

void DazurevoWall::doRefresh()
{
    mRefreshTimer.stop();
    mPaintAheadTimer.stop();
    mPaintedAhead.clear();
    // Lay out first and record after, so Scroll never returns a tile to a
    // place from before the layout.
    positionItems();
    buildDictionary();
    Scroll();
    if (mPaintingHeld) {
        mPaintingHeld = false;
        setUpdatesEnabled(true);
    }
    update();
}

void DazurevoWall::itemResized(QWidget* tile)
{
    positionItems();
    buildDictionary();
    Scroll();
    emit ContainerResized(tile);
}

void DazurevoWall::ResizingHook()
{
    if (isScrolling)
        return;
    isScrolling = true;
    if (!Animated)
        scheduleRefresh(false);
    isScrolling = false;
}

void DazurevoWall::ResizedHook()
{
    isScrolling = true;
    doRefresh();
    isScrolling = false;
}

void DazurevoWall::anim_Action()
{
    for (qsizetype i = mAnimParts.size() - 1; i >= 0; --i) {
        const AnimPart part = mAnimParts[i];
        if (!part.o) {
            mAnimParts.removeAt(i);
            continue;
        }
        qint64 left = part.o->x();
        qint64 top = part.o->y();
        if (left != part.x)
            left = Masonry::SaturatingInt(std::trunc(double(left) + part.dX));
        if (top != part.y)
            top = Masonry::SaturatingInt(std::trunc(double(top) + part.dY));
        part.o->move(toCoordinate(left), toCoordinate(top));
        if (left == part.x && top == part.y) {
            part.o->repaint();
            mAnimParts.removeAt(i);
        }
    }
    ++mAnimSteps;
    if (mAnimSteps != mAnimMaxSteps)
        return;
    mAnimTimer->stop();
    Animated = false;
    positionItems();
    buildDictionary();
    Scroll();
    Animated = true;
    mAnimParts.clear();
}

bool DazurevoWall::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        const auto seen = mAttached.find(watched);
        auto* tile = qobject_cast<QWidget*>(watched);
        if (seen != mAttached.end() && tile && *seen != tile->size()) {
            *seen = tile->size();
            itemResized(tile);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DazurevoWall::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeBars();
    ResizingHook();
}

void DazurevoWall::childEvent(QChildEvent* event)
{
    if (event->type() == QEvent::ChildRemoved && mControlDefault)
        mControlDefault->remove(event->child());
    QWidget::childEvent(event);
}

void DazurevoWall::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (mOpened)
        return;
    mOpened = true;
    emit Opening();
    positionItems();
}
