/*
 * Builds a category tile from three nested widgets: the tile holds a canvas that paints the card
 * and header, and the canvas holds the list, so the list lies over the card. Setters store what
 * the header needs and pass the list its share. The canvas draws through a picture cache whose
 * key, canvasKey, must cover whatever Canvas1_Paint reads. Header presses are decided by the
 * canvas, wheel movement by mIgnoreScroll. Marks live in the programs themselves, so the methods
 * here that change them refresh the list afterwards.
 */
#include "ui/library/VorelProgramControl.h"

#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "ui/controls/DazurevoColors.h"
#include "ui/controls/PictureCache.h"
#include "ui/library/LibraryViewColors.h"
#include "platform/RuntimeException.h"
#include "ui/library/VorelColors.h"
#include "ui/library/VorelProgramListbox.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int kListMargin = 5;
constexpr int kListTop = 33;
constexpr qreal kCornerRadius = 15;

// One provider serves all tiles. As a function's static it is built on first use, so it does not
// depend on the order in which static objects are initialised.
std::function<bool()>& altKeyProvider()
{
    static std::function<bool()> provider;
    return provider;
}

bool altKeyDown()
{
    if (altKeyProvider())
        return altKeyProvider()();
    // This asks for the keys held now; keyboardModifiers() would report the state as of the last
    // event received.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

} // namespace

// The card and its header: paints the whole tile, takes presses on the
// header and leaves the wheel to the tile.
class VorelProgramControl::Canvas : public QWidget {
public:
    explicit Canvas(VorelProgramControl* tile) : QWidget(tile), mTile(tile)
    {
        setFocusPolicy(Qt::NoFocus);
        setAutoFillBackground(false);
    }
    void releasePicture() { mPicture.release(); }
    bool holdsPicture() const { return mPicture.holds(); }
    void paintPictureAhead(qreal ratio)
    {
        // Size, key and paint function are the same as in paintEvent, so the picture made here
        // suits the next paint as long as none of them changes in between.
        mPicture.prepare(size(), ratio, mTile->canvasKey(), [this](QPainter& picture) { mTile->Canvas1_Paint(picture); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter g(this);
        mPicture.draw(g, size(), mTile->canvasKey(), [this](QPainter& picture) { mTile->Canvas1_Paint(picture); });
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        const QPoint pos = event->position().toPoint();
        event->setAccepted(mTile->Canvas1_MouseDown(pos.x(), pos.y()));
    }
    // Qt delivers the second press of a double click as this event instead of a press event, so
    // the header test has to be made again.
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        const QPoint pos = event->position().toPoint();
        if (!mTile->Canvas1_MouseDown(pos.x(), pos.y())) {
            event->ignore();
            return;
        }
        event->accept();
        mTile->Canvas1_DoublePressed();
    }
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }

private:
    VorelProgramControl* mTile;
    PictureCache mPicture;
};

VorelProgramControl::VorelProgramControl(const QString& title, QWidget* parent)
    : ContainerControl(parent), mCanvas(new Canvas(this)), mList(new VorelProgramListbox(mCanvas)), mTitle(title)
{
    resize(300, 300);
    mCanvas->setGeometry(0, 0, 300, 300);
    // For the 300 by 300 tile the list gets 300 - 10 = 290 in width and 300 - 33 - 5 = 262 in
    // height.
    mList->setGeometry(kListMargin, kListTop, 300 - 2 * kListMargin, 300 - kListTop - kListMargin);
    // The wall moves its tiles on every scroll step: the list's picture is
    // copied then, not drawn again.
    mList->setPaintCached(true);
    mList->MouseWheel = [this](int x, int y, int deltaX, int deltaY) {
        return VorelProgramListbox1_MouseWheel(x, y, deltaX, deltaY);
    };
    connect(mList, &VorelProgramListbox::ProgFavoriteChanged, this, &VorelProgramControl::ProgFavoriteChanged);
    connect(mList, &VorelProgramListbox::ProgSelectionChanged, this, &VorelProgramControl::ProgSelectionChanged);
    connect(mList, &CellListBox::SelectionChanged, this, [this] { emit SelectionChanged(mList->selectedRow()); });
    connect(&Appearance::instance(), &Appearance::Changed, this, [this] { Refresh(false); });
}

VorelProgramControl::VorelProgramControl(const QString& title, const QColor& header, const QColor& headerDM,
                                         const QColor& text, const QColor& textDM, double titleSize, QWidget* parent)
    : VorelProgramControl(title, parent)
{
    SetHeaderBackgroundColor(header);
    SetHeaderBackgroundColorDM(headerDM);
    SetTextColor(text);
    SetTextColorDM(textDM);
    SetTitleSize(titleSize);
}

VorelProgramControl::VorelProgramControl(const QString& title, qint64 categoryIndex, double titleSize, QWidget* parent)
    : VorelProgramControl(title, parent)
{
    applyPalette(categoryIndex, titleSize);
}

void VorelProgramControl::Rebind(const QString& title, qint64 categoryIndex, double titleSize)
{
    // Both objects are kept silent until the function returns: the list so that emptying it raises
    // no event, the tile so that its listeners hear nothing of the rebuilding.
    const QSignalBlocker quiet(this);
    const QSignalBlocker quietList(mList);
    mList->takeAllRows();
    mList->ForgetPress();
    mList->verticalScrollBar()->setValue(0);
    DBIndex = 0;
    mIgnoreScroll = false;
    mFontName = QStringLiteral("Open Sans Bold");
    mTitle = title;
    resize(300, 300);
    applyPalette(categoryIndex, titleSize);
    AllowReopening();
}

void VorelProgramControl::applyPalette(qint64 categoryIndex, double titleSize)
{
    SetHeaderBackgroundColor(vorelColors::ProgramTitleBackgroundColor(categoryIndex, false));
    SetHeaderBackgroundColorDM(vorelColors::ProgramTitleBackgroundColor(categoryIndex, true));
    SetTextColor(vorelColors::ProgramTitleColor(categoryIndex, false));
    SetTextColorDM(vorelColors::ProgramTitleColor(categoryIndex, true));
    SetTitleSize(titleSize);
    mList->StarColor = vorelColors::ProgramStarColor(categoryIndex, false);
    mList->StarColorDM = vorelColors::ProgramStarColor(categoryIndex, true);
    // These must follow the header setters, which write the header colours into the list's
    // highlight. For index 0 in the light appearance 0x6DAE85 is passed first and 0xCFE2D3 then
    // replaces it.
    mList->SetHighlightColor(vorelColors::ProgramHighlightColor(categoryIndex, false));
    mList->SetHighlightColorDM(vorelColors::ProgramHighlightColor(categoryIndex, true));
}

void VorelProgramControl::SetAltKeyProvider(std::function<bool()> provider)
{
    altKeyProvider() = std::move(provider);
}

QWidget* VorelProgramControl::Canvas1() const
{
    return mCanvas;
}

void VorelProgramControl::SetFontName(const QString& name)
{
    mFontName = name;
    Refresh(false);
}

void VorelProgramControl::SetHeaderBackgroundColor(const QColor& color)
{
    mHeaderBackgroundColor = color;
    mList->SetHighlightColor(color);
}

void VorelProgramControl::SetHeaderBackgroundColorDM(const QColor& color)
{
    mHeaderBackgroundColorDM = color;
    mList->SetHighlightColorDM(color);
}

void VorelProgramControl::SetTextColor(const QColor& color)
{
    // Despite its name this member is the title's light text colour: Canvas1_Paint uses it for the
    // pen.
    mTextBackgroundColor = color;
    mList->SetColoredTextColor(color);
}

void VorelProgramControl::SetTextColorDM(const QColor& color)
{
    mTextColorDM = color;
    mList->SetColoredTextColorDM(color);
}

void VorelProgramControl::SetTitle(const QString& title)
{
    mTitle = title;
    Refresh(false);
}

void VorelProgramControl::SetTitleSize(double size)
{
    mTitleSize = size;
    Refresh(false);
}

qint64 VorelProgramControl::ProgramCount() const
{
    return mList->rowCount();
}

qint64 VorelProgramControl::SelectedItemCount() const
{
    return mList->SelectedItemCount();
}

// Turns a row without a program into an exception naming the row, the title and the calling
// method. Title and location are filled in by one arg call, so a title that contains %3 is not
// taken for a placeholder.
VorelProgramPtr VorelProgramControl::programOf(int row, const char* location) const
{
    VorelProgramPtr program = mList->ProgramAt(row);
    if (!program)
        throw NilObjectException(QStringLiteral("Row %1 of the category \"%2\" holds no program (%3).")
                                     .arg(row)
                                     .arg(mTitle, QString::fromLatin1(location)));
    return program;
}

qint64 VorelProgramControl::SelectedProgramCount() const
{
    // Counted at every paint of the library's heading: no share of each
    // program is taken.
    qint64 count = 0;
    for (int row = 0; row <= mList->lastRowIndex(); ++row) {
        const VorelProgram* program = mList->ProgramIn(row);
        if (!program)
            programOf(row, "VorelProgramControl.SelectedProgramCount"); // throws
        else if (program->Selected())
            ++count;
    }
    return count;
}

void VorelProgramControl::AddProgram(const VorelProgramPtr& program, qint64 slot)
{
    mList->AddProgram(program, slot);
}

void VorelProgramControl::AddPrograms(const QList<VorelProgramPtr>& programs, qint64 slot)
{
    mList->AddPrograms(programs, slot);
}

void VorelProgramControl::ClearPrograms()
{
    mList->removeAllRows();
}

QVector<CellListBox::Row> VorelProgramControl::TakePrograms()
{
    // The blocker lasts until the rows have been taken, and the tile passes on nothing because the
    // list stays silent.
    const QSignalBlocker quiet(mList);
    return mList->takeAllRows();
}

void VorelProgramControl::ClearSelection()
{
    mList->setSelectedRow(-1);
}

void VorelProgramControl::Refresh(bool immediately)
{
    if (immediately)
        mCanvas->repaint();
    else
        mCanvas->update();
    mList->refresh(immediately);
}

VorelProgramPtr VorelProgramControl::SelectedProgram() const
{
    return mList->ProgramAt(mList->selectedRow());
}

QList<VorelProgramPtr> VorelProgramControl::SelectedPrograms() const
{
    QList<VorelProgramPtr> marked;
    for (int row = 0; row <= mList->lastRowIndex(); ++row) {
        VorelProgramPtr program = programOf(row, "VorelProgramControl.SelectedPrograms");
        if (program->Selected())
            marked.append(std::move(program));
    }
    return marked;
}

void VorelProgramControl::UnselectAll()
{
    for (int row = 0; row <= mList->lastRowIndex(); ++row)
        programOf(row, "VorelProgramControl.UnselectAll")->SetSelected(false);
    mList->refresh(false);
}

void VorelProgramControl::releasePictures()
{
    mCanvas->releasePicture();
    mList->releasePicture();
}

void VorelProgramControl::paintPicturesAhead(qreal ratio)
{
    mCanvas->paintPictureAhead(ratio);
    mList->paintPictureAhead(ratio);
}

bool VorelProgramControl::HoldsPictures() const
{
    return mCanvas->holdsPicture() || mList->holdsPicture();
}

void VorelProgramControl::openChildren()
{
    mList->open();
}

void VorelProgramControl::resizeEvent(QResizeEvent* event)
{
    ContainerControl::resizeEvent(event);
    mCanvas->setGeometry(rect());
    mList->setGeometry(kListMargin, kListTop, width() - 2 * kListMargin, height() - kListTop - kListMargin);
}

void VorelProgramControl::wheelEvent(QWheelEvent* event)
{
    // Unless the owner scrolls for the tile, the wheel stops here.
    event->setAccepted(!mIgnoreScroll);
}

int VorelProgramControl::listTop() const
{
    // Read from the list's geometry, so the painted band, the press test and the picture key
    // follow the list if it moves.
    return mList->geometry().top();
}

void VorelProgramControl::Canvas1_Paint(QPainter& g)
{
    const bool dark = Appearance::isDark();
    const int top = listTop();
    const QRectF card(0, 0, mCanvas->width(), mCanvas->height());
    const QColor body = LibraryViewColors::Body(dark);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(body);
    g.drawRoundedRect(card, kCornerRadius, kCornerRadius);
    g.setBrush(dark ? mHeaderBackgroundColorDM : mHeaderBackgroundColor);
    // The band is drawn twice as high as the list's top, so with top 33 its lower rounding lies
    // between 51 and 66, where on a full-sized card the body fill covers it.
    g.drawRoundedRect(QRectF(0, 0, card.width(), 2.0 * top), kCornerRadius, kCornerRadius);
    g.setRenderHint(QPainter::Antialiasing, false);
    // The header's lower corners go under the body; on a short card the
    // square fill stops above the card's own rounded lower corners.
    const qreal fillBottom = std::min<qreal>(2.0 * top + 12, card.height() - kCornerRadius);
    // With top 33 on a card 300 high the fill runs from 25 to 78, so 25 pixels of header show. On
    // a card 60 high it ends at 45. On a card 30 high the end, 15, lies above the start, and max
    // turns the height into 0.
    g.fillRect(QRectF(0, top - 8, card.width(), std::max<qreal>(fillBottom - (top - 8), 0)), body);

    if (!mTitle.isEmpty()) {
        g.setRenderHint(QPainter::TextAntialiasing);
        QFont font = ControlPaint::Font(mFontName, mTitleSize);
        font.setFamilies(font.families() << QStringLiteral("Noto Sans CJK SC")); // titles in Chinese
        g.setFont(font);
        g.setPen(dark ? mTextColorDM : mTextBackgroundColor);
        const qreal h = QFontMetricsF(g.font()).height();
        ControlPaint::DrawText(g, QPointF(12, top / 2.0 + h / 10.0), mTitle);
    }

    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(dark ? DazurevoColors::SystemAware::Separator() : LibraryViewColors::CardOutlineLight(), 1));
    g.setBrush(Qt::NoBrush);
    // Moving the outline in by half a pixel keeps the one-pixel pen wholly inside the canvas
    // instead of half cut off at its edge.
    g.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

quint64 VorelProgramControl::canvasKey() const
{
    // Everything Canvas1_Paint draws from, besides the canvas's size.
    quint64 key = PictureCache::mix(Appearance::isDark(), quint64(listTop()));
    // The colours of both appearances go in, so changing the one not shown also changes the key.
    // Anything new that Canvas1_Paint reads has to be mixed in here, or an old picture may stay on
    // show.
    for (const QColor& c : {mHeaderBackgroundColor, mHeaderBackgroundColorDM, mTextBackgroundColor, mTextColorDM,
                            LibraryViewColors::CardOutlineLight(), DazurevoColors::SystemAware::Separator()})
        key = PictureCache::mix(key, c.rgba64());
    key = PictureCache::mix(key, qHash(mTitle));
    key = PictureCache::mix(key, qHash(mFontName));
    return PictureCache::mix(key, qHash(mTitleSize));
}

bool VorelProgramControl::Canvas1_MouseDown(int, int y)
{
    // With the list's top at 33, y from 0 to 32 counts as header, including the strip of body
    // colour below the band.
    return y < listTop();
}

// Only programs whose mark really changes are announced: with three programs, the second already
// marked, a double press without Alt emits for the first and third. Alt is asked for again at each
// row, so releasing it midway changes what the remaining rows get.
void VorelProgramControl::Canvas1_DoublePressed()
{
    for (int row = 0; row <= mList->lastRowIndex(); ++row) {
        const VorelProgramPtr program = programOf(row, "VorelProgramControl.Canvas1_DoublePressed");
        if (altKeyDown()) {
            if (program->Selected()) {
                program->SetSelected(false);
                emit ProgSelectionChanged(program);
            }
        } else if (!program->Selected()) {
            program->SetSelected(true);
            emit ProgSelectionChanged(program);
        }
    }
    mList->refresh(false);
}

bool VorelProgramControl::VorelProgramListbox1_MouseWheel(int, int, int deltaX, int deltaY)
{
    if (!mIgnoreScroll)
        return false;
    // With mIgnoreScroll set, a wheel event without movement is still reported as handled, but no
    // Scroll is sent.
    if (deltaX != 0 || deltaY != 0)
        emit Scroll(deltaX, deltaY);
    return true;
}
