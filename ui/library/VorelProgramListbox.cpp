/*
 * Shows programs as rows whose tag holds a shared program pointer, while the tag of the first cell
 * holds the slot. Painting and presses both read the record through ProgramAt, so a toggle only
 * has to change the record, refresh the cells concerned and emit the matching signal. The star
 * pictures pass through two levels: each list keeps its own pair, filled at first paint by
 * buildStar, which draws on a process-wide store shared by the lists. The icon renderer and the
 * pictures folder are process-wide as well, so setting them affects every list.
 */
#include "ui/library/VorelProgramListbox.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "ui/controls/DazurevoColors.h"
#include "ui/controls/DazurevoFontAwesome.h"
#include "ui/library/LibraryViewColors.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QStandardPaths>

#include <array>
#include <optional>
#include <utility>

namespace {

// The process-wide objects here live inside functions, so each is constructed at its first use and
// a static setter may be called before any list exists. They are returned by reference because
// callers assign to them as well as read them, and nothing here locks them.
VorelProgramListbox::IconRenderer& iconRenderer()
{
    static VorelProgramListbox::IconRenderer renderer;
    return renderer;
}

// The star renderings (1, 2 and 3 times 12 pixels) by kind and tint; a few
// tints at most are ever asked for.
constexpr qsizetype kSharedStarsKept = 8;
QHash<std::pair<int, QRgb>, std::array<QImage, 3>>& sharedStars()
{
    static QHash<std::pair<int, QRgb>, std::array<QImage, 3>> stars;
    return stars;
}

QString& picturesFolderOverride()
{
    static QString folder;
    return folder;
}

// A renderer that has been set decides alone: when it returns a null image, that null goes back to
// the caller and the icon set's provider is not tried.
QImage renderIcon(VorelProgramListbox::IconStyle style, const QColor& tint, int size)
{
    const QString name = QStringLiteral("star");
    if (const auto& render = iconRenderer())
        return render(style, name, tint, size, size);
    const auto type = style == VorelProgramListbox::IconStyle::Solid ? DazurevoFontAwesome::IconTypes::Solid
                                                                     : DazurevoFontAwesome::IconTypes::Regular;
    return DazurevoFontAwesome::Render(type, name, ColorGroup(tint, tint), size, size);
}

// The flag is shared by both kinds of failure, so after a folder that could not be made, a later
// failed save is not logged either.
void reportStarFileFailure(const QString& message)
{
    static bool reported = false; // once per run, not on every paint
    if (reported)
        return;
    reported = true;
    LogWindow::Log(message, QStringLiteral("VorelProgramListbox"), QStringLiteral("VorelProgramListbox.HollowStar"),
                   QVLog::Warning);
}

// Leaves a black outlined star in the user's pictures, once per user.
void keepHollowStarFile()
{
    const QString folder = QDir(VorelProgramListbox::PicturesFolder()).filePath(QStringLiteral("vorelIMG"));
    // mkpath also succeeds when the folder is already there, so only a real failure ends here.
    if (!QDir().mkpath(folder)) {
        reportStarFileFailure(QStringLiteral("Could not create the folder ") + folder);
        return;
    }
    const QString path = QDir(folder).filePath(QStringLiteral("HollowStar.png"));
    // An existing file is left alone whatever it contains, so a picture the user has changed is
    // not overwritten.
    if (QFileInfo::exists(path))
        return;
    const QImage star = renderIcon(VorelProgramListbox::IconStyle::Regular, QColor(0, 0, 0), 36);
    // Nothing is written without a picture, and since the file is then still absent, the next
    // build of a hollow star tries again.
    if (star.isNull())
        return;
    if (!star.save(path, "PNG"))
        reportStarFileFailure(QStringLiteral("Could not save ") + path);
}

} // namespace

VorelProgramListbox::HiDpiPicture::HiDpiPicture(QSize logicalSize, QImage x1, QImage x2, QImage x3)
    : mSize(logicalSize), mReps{std::move(x1), std::move(x2), std::move(x3)}
{
    // The ratio makes each image count as the same logical size: 36 pixels at ratio 3 are 12
    // points, just as 12 pixels at ratio 1 are.
    for (int i = 0; i < 3; ++i)
        mReps[i].setDevicePixelRatio(i + 1);
}

// Takes the next resolution up, then falls back to smaller ones that exist. A ratio of 1.25 asks
// for the 2× image and gets the 1× image if that one is null. Ratios above 3 still use the 3×
// image.
QImage VorelProgramListbox::HiDpiPicture::forRatio(qreal ratio) const
{
    const int wanted = ratio <= 1 ? 0 : ratio <= 2 ? 1 : 2;
    for (int i = wanted; i > 0; --i) {
        if (!mReps[i].isNull())
            return mReps[i];
    }
    return mReps[0];
}

void VorelProgramListbox::SetIconRenderer(IconRenderer renderer)
{
    iconRenderer() = std::move(renderer);
    // The store's key holds only kind and tint, not who drew the star, so pictures from the
    // previous renderer would otherwise still be handed out.
    sharedStars().clear();
}

void VorelProgramListbox::SetPicturesFolder(const QString& folder)
{
    picturesFolderOverride() = folder;
}

QString VorelProgramListbox::PicturesFolder()
{
    if (!picturesFolderOverride().isEmpty())
        return picturesFolderOverride();
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

VorelProgramListbox::VorelProgramListbox(QWidget* parent) : CellListBox(parent)
{
    // Passing this as the context ends the connection when the list is destroyed, so the lambda
    // cannot run on a dead list.
    connect(&Appearance::instance(), &Appearance::Changed, this, [this] { refresh(); });
}

void VorelProgramListbox::AddProgram(const VorelProgramPtr& program, qint64 slot)
{
    addRow(QVariant::fromValue(program));
    setCellTag(lastRowIndex(), 0, slot);
}

void VorelProgramListbox::AddProgram(const VorelProgramPtr& program, qint64 row, qint64 slot)
{
    // A row outside the list is moved to its nearest end: with 3 rows, -5 inserts at 0 and 99
    // inserts at 3, behind the last row. The clamp runs on 64 bits, before the cast to int could
    // cut the value.
    const int at = int(std::clamp<qint64>(row, 0, rowCount()));
    insertRow(at, QVariant::fromValue(program));
    setCellTag(at, 0, slot);
    setCellText(at, 1, program ? program->Name() : QString());
    setCellText(at, 2, QString());
    setCellText(at, 3, QString());
    refreshRow(at);
}

// The rows all get the same slot, so RowForSlot finds the last of them. The tags are gathered
// first so that the list receives the batch in a single call.
void VorelProgramListbox::AddPrograms(const QList<VorelProgramPtr>& programs, qint64 slot)
{
    QList<QVariant> tags;
    tags.reserve(programs.size());
    for (const VorelProgramPtr& program : programs)
        tags.append(QVariant::fromValue(program));
    addRows(tags, slot);
}

VorelProgramPtr VorelProgramListbox::ProgramAt(qint64 row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return rowTag(int(row)).value<VorelProgramPtr>();
}

const VorelProgram* VorelProgramListbox::ProgramIn(qint64 row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    const QVariant& tag = rowTagRef(int(row));
    // The cast below reads the variant's raw storage, which is valid only when the stored type is
    // exactly VorelProgramPtr. Without this check another type's bytes would be taken for a
    // pointer.
    if (tag.metaType() != QMetaType::fromType<VorelProgramPtr>())
        return ProgramAt(row).get(); // a tag that converts, as ProgramAt takes it
    return static_cast<const VorelProgramPtr*>(tag.constData())->get();
}

qint64 VorelProgramListbox::RowForVorelprog(const VorelProgramPtr& program) const
{
    if (!program)
        return -1;
    // Searching from the end makes the highest row win when several hold equal programs. Rows
    // without a program are passed over.
    for (int row = lastRowIndex(); row >= 0; --row) {
        const VorelProgramPtr candidate = ProgramAt(row);
        if (candidate && candidate->Equals(*program))
            return row;
    }
    return -1;
}

qint64 VorelProgramListbox::RowForSlot(qint64 slot) const
{
    for (int row = lastRowIndex(); row >= 0; --row) {
        if (cellTag(row, 0).toLongLong() == slot)
            return row;
    }
    return -1;
}

void VorelProgramListbox::SetProgram(const VorelProgramPtr& program, qint64 row)
{
    if (row < 0 || row >= rowCount())
        return;
    // Only the row's tag changes here. The name and runtime are painted from the program and not
    // from the cell texts, so refreshing the cells is enough to show the new one.
    setRowTag(int(row), QVariant::fromValue(program));
    refreshRow(int(row));
}

void VorelProgramListbox::SetHighlightColor(const QColor& color)
{
    mHightlightColor = color;
    refresh();
}

// HighlightColorDM() returns the colour as it was given, while painting uses the one derived from
// it. Both must be set together, or the list would go on painting the old highlight.
void VorelProgramListbox::SetHighlightColorDM(const QColor& color)
{
    mHightlightColorDM = color;
    // The names stay light in the dark appearance: a highlight too light for
    // them is drawn darker, in its own hue, with a margin for the small
    // glyphs, whose thin strokes never quite reach the full text colour.
    mReadableHighlightDM =
        ControlPaint::DarkenBehindText(color, LibraryViewColors::Text(true), ControlPaint::kTextContrast + 0.5);
    refresh();
}

void VorelProgramListbox::SetShowSelection(bool show)
{
    mShowSelection = show;
    refresh();
}

void VorelProgramListbox::SetColoredTextColor(const QColor& color)
{
    mColoredTextColor = color;
    // The stars are tinted with StarColor or StarColorDM, not with the colour assigned here, but
    // this is the point at which the kept ones are dropped. Code that changes a star colour needs
    // one of these two setters afterwards for a list that has already built its stars. A picture
    // given to SetFilledStar is dropped too.
    mFilledStar = {};
    mHollowStar = {};
    refresh();
}

void VorelProgramListbox::SetColoredTextColorDM(const QColor& color)
{
    mColoredTextColorDM = color;
    mFilledStar = {};
    mHollowStar = {};
    refresh();
}

VorelProgramListbox::HiDpiPicture VorelProgramListbox::buildStar(IconStyle style)
{
    const QColor tint = Appearance::isDark() ? StarColorDM : StarColor;
    // Every tile's list paints the same stars: one rendering of a kind in a
    // tint serves them all, so a tile's first paint does not render again.
    const auto key = std::pair(int(style), tint.rgba());
    // Held by value, so the images remain valid whatever happens to the store. QImage shares its
    // pixels, which keeps the copy cheap.
    std::optional<std::array<QImage, 3>> rendered;
    if (const auto known = sharedStars().constFind(key); known != sharedStars().constEnd()) {
        rendered = *known;
    } else {
        rendered = std::array<QImage, 3>{renderIcon(style, tint, 12), renderIcon(style, tint, 24),
                                         renderIcon(style, tint, 36)};
        // A failed rendering is not stored, so the next request tries again instead of getting a
        // null picture for the rest of the run.
        if (!(*rendered)[0].isNull()) {
            // The store is emptied as a whole when it is full: with 8 entries, a ninth tint clears
            // them and becomes the only one. Lists keep the pictures they already hold.
            if (sharedStars().size() >= kSharedStarsKept)
                sharedStars().clear();
            sharedStars().insert(key, *rendered);
        }
    }
    if (style == IconStyle::Regular)
        keepHollowStarFile();
    auto& [x1, x2, x3] = *rendered;
    if (x1.isNull())
        return {};
    refresh();
    return HiDpiPicture(QSize(12, 12), x1, x2, x3);
}

VorelProgramListbox::HiDpiPicture VorelProgramListbox::FilledStar()
{
    if (mFilledStar.isNull())
        mFilledStar = buildStar(IconStyle::Solid);
    return mFilledStar;
}

VorelProgramListbox::HiDpiPicture VorelProgramListbox::HollowStar()
{
    if (mHollowStar.isNull())
        mHollowStar = buildStar(IconStyle::Regular);
    return mHollowStar;
}

qint64 VorelProgramListbox::SelectedItemCount() const
{
    qint64 count = 0;
    for (int row = 0; row < rowCount(); ++row) {
        // The borrowed pointer avoids taking and releasing a share of the record for every row. It
        // is not kept beyond this step of the loop.
        const VorelProgram* program = ProgramIn(row);
        if (program && program->Selected())
            ++count;
    }
    return count;
}

void VorelProgramListbox::refreshRow(int row)
{
    // The count must match the number of columns set in OnOpen.
    for (int column = 0; column < 4; ++column)
        refreshCell(row, column);
}

void VorelProgramListbox::OnOpen()
{
    setColumnCount(4);
    setColumnWidths(QStringLiteral("20, *, 57, 20"));
    setColumnAlignment(2, Alignment::Right);
    setColumnAlignment(3, Alignment::Center);
    setRowHeight(16);
    setCellFont(ControlPaint::Font(AppProperties::StandardFont(), 12));
    // Emitted last, so that a handler finds the columns, height and font in place and can still
    // change them.
    emit Opening();
}

// The press is recorded before anything can return, so currentRow() and currentColumn() also
// report presses that toggle nothing, such as those on an empty program.
bool VorelProgramListbox::CellPressed(int row, int column, int, int)
{
    mCurrentRow = row;
    mCurrentColumn = column;
    // A press below the rows counts for the last one: with 5 rows, row 9 becomes row 4, and that
    // row's program is toggled.
    if (row > lastRowIndex()) {
        row = lastRowIndex();
        mCurrentRow = row;
    }
    if (row < 0)
        return true;
    const VorelProgramPtr program = ProgramAt(row);
    if (!program)
        return true;
    if (program->isEmptyByNameToo())
        return false;
    switch (column) {
    case 0:
    case 1:
    case 2:
        program->SetSelected(!program->Selected());
        // The mark is changed before the signal goes out, so handlers read the new state. Only
        // this row is refreshed here; another view showing the same record has to react to the
        // signal.
        refreshRow(row);
        emit ProgSelectionChanged(program);
        return true;
    case 3:
        program->SetFavorite(!program->Favorite());
        refreshCell(row, 3);
        emit ProgFavoriteChanged(program);
        return false;
    default:
        return true;
    }
}

void VorelProgramListbox::CellDoublePressed(int, int) {}

// Layers are painted in order: the owner's callback may take over the whole cell, then comes the
// body or the current-row highlight, then the highlight of a program carrying the selection mark.
// Switching ShowSelection off removes only the current-row highlight, not that of marked programs.
// The area starts at (0, 0), so the painter must already be moved to the cell.
bool VorelProgramListbox::CellBackgroundPaint(QPainter& g, QSize cell, int row, int column)
{
    if (PaintCellBackground && PaintCellBackground(g, row, column))
        return true;
    const bool dark = Appearance::isDark();
    const QColor highlight = dark ? mReadableHighlightDM : mHightlightColor;
    const QRect area(QPoint(), cell);
    g.fillRect(area, mShowSelection && row == selectedRow() ? highlight : LibraryViewColors::Body(dark));
    if (row < 0)
        return true;
    if (row > lastRowIndex())
        return false;
    const VorelProgramPtr program = ProgramAt(row);
    if (program && program->Selected())
        g.fillRect(area, highlight);
    return true;
}

bool VorelProgramListbox::CellTextPaint(QPainter& g, QSize cell, int row, int column, int x, int y)
{
    const VorelProgramPtr program = ProgramAt(row);
    if (!program)
        return false;
    if (program->isEmptyByNameToo())
        return true;
    const bool dark = Appearance::isDark();
    switch (column) {
    case 0: {
        const QColor star = dark ? StarColorDM : StarColor;
        const qreal h = cell.height();
        g.setRenderHint(QPainter::Antialiasing);
        if (program->Selected()) {
            g.setPen(Qt::NoPen);
            g.setBrush(star);
            // At a cell height of 16 the dot fills 4 to 12 both ways, and the lighter spot drawn
            // over it fills 7 to 9, right at its centre.
            g.drawEllipse(QRectF(h / 4, h / 4, h / 2, h / 2));
            g.setBrush(DazurevoColors::Lighten(star, 70));
            g.drawEllipse(QRectF(h / 4 + 3, h / 4 + 3, h / 4 - 2, h / 4 - 2));
        } else {
            g.setPen(QPen(star, 1));
            g.setBrush(Qt::NoBrush);
            // The ring is moved in by half the pen's width so that its outer edge matches the
            // filled dot: at height 16 the line runs from 4.5 to 11.5 and covers 4 to 12.
            g.drawEllipse(QRectF(h / 4 + 0.5, h / 4 + 0.5, h / 2 - 1, h / 2 - 1));
        }
        break;
    }
    case 1: {
        g.setPen(LibraryViewColors::Text(dark));
        // A device slot whose read failed may still hold a program; one whose
        // write was cut off holds none. A name wider than its cell ends with
        // an ellipsis.
        const QString name = program->isUnread()       ? LocalizedStrings::kcap_SlotNotRead(AppProperties::UserLocale())
                             : program->isIncomplete() ? LocalizedStrings::kcap_SlotIncomplete(AppProperties::UserLocale())
                                                       : program->DisplayName();
        // The text starts at x, so only the width behind it is available: a cell of 100 with x at
        // 4 leaves 96. A cell narrower than x gives 0 and not a negative width.
        ControlPaint::DrawText(g, QPointF(x, y),
                               QFontMetricsF(g.font()).elidedText(name, Qt::ElideRight, std::max(0, cell.width() - x)));
        break;
    }
    case 2: {
        if (program->isIncomplete())
            break;
        const QString runtime = program->FullRuntimeString();
        g.setPen(LibraryViewColors::Text(dark));
        // Right alignment is worked out here and x is not used: a text 30 wide in a cell of 57
        // starts at 27.
        ControlPaint::DrawText(g, QPointF(cell.width() - QFontMetricsF(g.font()).horizontalAdvance(runtime), y), runtime);
        break;
    }
    case 3: {
        const HiDpiPicture star = program->Favorite() ? FilledStar() : HollowStar();
        // The target rectangle is in logical units, so the star covers 12 by 12 points at every
        // ratio and the chosen image only changes its sharpness.
        if (!star.isNull())
            g.drawImage(QRectF(QPointF(0, 1), star.size()), star.forRatio(g.device()->devicePixelRatioF()));
        break;
    }
    default:
        break;
    }
    return true;
}

// Starts from a different seed in each appearance, so a switch between light and dark changes the
// result even when no program did. A program counts by its address and marks, not by its name or
// runtime.
quint64 VorelProgramListbox::RowsFingerprint(int first, int count) const
{
    // The marks a row shows from its program: whether it is selected, a
    // favourite, unread or incomplete, and the program itself.
    quint64 h = Appearance::isDark() ? 0x9e3779b97f4a7c15ULL : 0x94d049bb133111ebULL;
    // The range is cut to existing rows: first -2 with count 5 covers rows 0 to 2.
    for (int row = std::max(first, 0); row < std::min(first + count, rowCount()); ++row) {
        const VorelProgramPtr program = ProgramAt(row);
        // Bit 0 says that there is a program, so a selected favourite gives 1 + 2 + 4 = 7, and a
        // row without one gives 0.
        const quint64 marks = program ? 1 | quint64(program->Selected()) << 1 | quint64(program->Favorite()) << 2
                                            | quint64(program->isUnread()) << 3 | quint64(program->isIncomplete()) << 4
                                      : 0;
        h = PictureCache::mix(h, quint64(quintptr(program.get())) + marks);
    }
    return h;
}
