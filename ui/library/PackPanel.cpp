/*
 * Lays out the install button, the count line and the grid, and passes their signals on to the
 * owner. The grid is the only store of programs: SetList writes them there and AllPrograms reads
 * them back from the cell tags. Progress runs through MaxValue and SetCurrentValue, which updates
 * the button and, at the end, schedules ResetPackButton on the clock. Texts and fonts set at
 * construction are provisional; openChildren replaces them with those of the user's settings.
 */
#include "ui/library/PackPanel.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "core/LocalizedStrings.h"
#include "ui/library/MultientryListbox.h"
#include "ui/library/PackControl.h"
#include "ui/controls/RoundButton.h"
#include "platform/RuntimeException.h"
#include "ui/library/VorelLabel.h"

#include <QPainter>

#include <chrono>

namespace {

constexpr int kDesignWidth = 684;
constexpr int kDesignHeight = 192;
constexpr int kSideMargin = 18;
constexpr int kRightMargin = 20;
constexpr auto kResetDelay = std::chrono::milliseconds(400);

QString userLocale()
{
    return AppProperties::UserLocale().identifier();
}

} // namespace

// The canvas under the panel's other children; its painting is the owner's.
class PackPanel::Canvas : public QWidget {
public:
    explicit Canvas(QWidget* parent) : QWidget(parent)
    {
        setAutoFillBackground(false);
        setFocusPolicy(Qt::NoFocus);
    }
    std::function<void(QPainter&)> Paint;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter g(this);
        if (Paint)
            Paint(g);
    }
};

// The button is a child of the canvas, so mBackgroundCanvas must stay declared before mPackButton,
// as members are initialised in declaration order. The canvas is also created before the grid and
// the label, which keeps it beneath them.
PackPanel::PackPanel(QWidget* parent, Clock& clock)
    : ContainerControl(parent), mClock(clock), mBackgroundCanvas(new Canvas(this)),
      mPackButton(new RoundButton(mBackgroundCanvas)), mPackControl1(new PackControl(this)),
      mProgCountLabel(new VorelLabel(this))
{
    setAutoFillBackground(false);
    resize(kDesignWidth, kDesignHeight);
    mBackgroundCanvas->setGeometry(0, 0, kDesignWidth, kDesignHeight);
    mBackgroundCanvas->Paint = [this](QPainter& g) { emit PaintBackground(g); };
    // The owner paints the ground in the colours of the appearance in effect.
    connect(&Appearance::instance(), &Appearance::Changed, mBackgroundCanvas, qOverload<>(&QWidget::update));

    RoundButton& button = *mPackButton;
    button.setGeometry(200, 0, 285, 36);
    // Starts disabled, and no method of this panel enables it; that is left to the owner through
    // PackButton().
    button.SetEnabled(false);
    button.SetMode(RoundButton::ModeButton);
    button.SetLeftColor(QColor(0x76, 0x5C, 0xE6));
    button.SetRightColor(QColor(0xD3, 0x54, 0xCB));
    button.SetLeftColorDM(QColor(0x12, 0x0C, 0x51));
    button.SetRightColorDM(QColor(0x80, 0x19, 0x72));
    button.SetTextColor(QColor(0xFF, 0xFF, 0xFF));
    button.SetTextColorDM(QColor(0xFF, 0xFF, 0xFF));
    button.SetBorderWidth(1);
    button.SetFontName(QStringLiteral("Open Sans Bold"));
    button.SetFontSize(24);
    button.SetFontNameProgress(QStringLiteral("Open Sans"));
    button.TextIndent = 25;
    button.SetProgressCaption(QString());
    button.SetCaption(LocalizedStrings::kcap_Pack(QString()));
    // The button's press arrives through a callback, while its painting request below is a signal
    // forwarded to the panel's own.
    button.Pressed = [this] { return PackButton_Pressed(); };
    connect(&button, &RoundButton::PaintBackground, this, &PackPanel::PaintButtonBackground);

    mPackControl1->setGeometry(kSideMargin, 82, kDesignWidth - kSideMargin - kRightMargin, 100);
    connect(mPackControl1, &PackControl::PaintBackground, this, &PackPanel::PaintPackControlBackground);
    connect(mPackControl1, &PackControl::ItemSelectionChanged, this, &PackPanel::ItemSelectionChanged);

    mProgCountLabel->setGeometry(kSideMargin, 41, kDesignWidth - kSideMargin - kRightMargin, 29);
    mProgCountLabel->SetFontName(QStringLiteral("Open Sans Bold"));
    mProgCountLabel->SetTextSize(18);
    mProgCountLabel->SetTextColor(QColor(0xAB, 0x53, 0xD1));
    mProgCountLabel->SetTextColorDM(QColor(0xAB, 0x53, 0xD1));
    connect(mProgCountLabel, &VorelLabel::PaintBackground, this, &PackPanel::PaintLabelBackground);
}

QWidget* PackPanel::BackgroundCanvas() const
{
    return mBackgroundCanvas;
}

// Halves as doubles and then truncates: a 285 pixel button in a 684 pixel panel gives 199.5, hence
// 199. A button wider than the panel gets a negative left edge and sticks out on both sides.
int PackPanel::ButtonLeft(int panelWidth, int buttonWidth)
{
    return int(panelWidth / 2.0 - buttonWidth / 2.0);
}

void PackPanel::SetCurrentValue(qint64 value)
{
    mCurrentValue = value;
    // With MaxValue 8, step 2 gives 12.5 × 2 = 25 percent. The zero case is taken out first
    // because it would divide by zero.
    const double percent = MaxValue == 0 ? 100.0 : (100.0 / double(MaxValue)) * double(value);
    mPackButton->SetPercentage(percent);
    // Paints immediately instead of waiting for the event loop, so the bar also moves while the
    // caller's work occupies the thread.
    mPackButton->repaint();
    if (percent >= 100)
        mClock.callLater(kResetDelay, this, [this] { ResetPackButton(); });
}

QList<VorelProgramPtr> PackPanel::AllPrograms() const
{
    QList<VorelProgramPtr> programs;
    for (const QVariant& item : mPackControl1->List()->AllItems()) {
        // AllItems has already dropped the empty tags, so a grid filled by SetLists gives an empty
        // list here. Only a tag of another type throws.
        if (!item.canConvert<VorelProgramPtr>())
            throw TypeMismatchException(
                QStringLiteral("An item of the quick pack is not a program (PackPanel.AllPrograms)."));
        programs.append(item.value<VorelProgramPtr>());
    }
    return programs;
}

void PackPanel::ClearAll()
{
    mPackControl1->List()->removeAllRows();
}

void PackPanel::ClearSelection()
{
    mPackControl1->ClearSelection();
}

VorelProgramPtr PackPanel::ProgramAtIndex(int index) const
{
    return mPackControl1->ProgramAtIndex(index);
}

void PackPanel::ResetPackButton()
{
    mPackButton->SetMode(RoundButton::ModeButton);
    // Until the owner sets MaxValue again, any SetCurrentValue counts as finished, so a new run
    // must set MaxValue before its first step.
    MaxValue = 0;
    // Written directly, since SetCurrentValue with MaxValue 0 would show 100 percent and schedule
    // another reset.
    mCurrentValue = 0;
}

void PackPanel::SetList(const QList<VorelProgramPtr>& programs)
{
    // The grid comes first: if it throws at an empty entry, the count line keeps its previous
    // text.
    mPackControl1->SetList(programs);
    setCount(programs.size());
}

void PackPanel::SetLists(const QList<QPair<QVariant, QVariant>>& pairs)
{
    mPackControl1->setLists(pairs);
    setCount(pairs.size());
}

void PackPanel::setCount(qsizetype count)
{
    mProgCountLabel->SetCaption(QString::number(count) + QLatin1Char(' ') +
                                LocalizedStrings::kcap_Programs(userLocale()));
}

bool PackPanel::PackButton_Pressed()
{
    emit PackDefaultsToVorel();
    return false;
}

void PackPanel::PackButton_Opening()
{
    mPackButton->SetFontName(AppProperties::BoldFont());
    mPackButton->SetFontNameProgress(AppProperties::StandardFont());
    mPackButton->SetCaption(LocalizedStrings::kcap_InstallQPack(userLocale()));
    // Follows the new font and caption, and centreButton comes last because it reads the button's
    // resulting width.
    mPackButton->Resize();
    centreButton();
}

void PackPanel::ProgCountLabel_Opening()
{
    mProgCountLabel->SetFontName(AppProperties::BoldFont());
}

void PackPanel::openChildren()
{
    PackButton_Opening();
    mPackControl1->open();
    ProgCountLabel_Opening();
}

void PackPanel::centreButton()
{
    // The canvas starts at the panel's origin and covers it, so the panel's width can be used for
    // a child of the canvas.
    mPackButton->move(ButtonLeft(width(), mPackButton->width()), mPackButton->y());
}

void PackPanel::resizeEvent(QResizeEvent* event)
{
    ContainerControl::resizeEvent(event);
    mBackgroundCanvas->setGeometry(rect());
    // Only the widths follow the panel; tops and heights stay. The grid gets the panel's width
    // less 38 and its list another 60 less, so the runtime columns appear from a panel width of
    // 898 on.
    const int childWidth = std::max(0, width() - kSideMargin - kRightMargin);
    mPackControl1->resize(childWidth, mPackControl1->height());
    mProgCountLabel->resize(childWidth, mProgCountLabel->height());
    centreButton();
}
