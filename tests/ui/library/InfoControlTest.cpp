#include "ui/library/InfoControl.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "Screenshot.h"

#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

// Each run of equal formatting in the text: its text, whether it is bold and
// its first font family.
struct TextRun {
    QString text;
    bool bold;
    QString family;
};

std::vector<TextRun> runs(const InfoControl& view)
{
    std::vector<TextRun> out;
    for (QTextBlock block = view.InfoText()->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QStringList families = format.fontFamilies().toStringList();
            out.push_back({fragment.text(), format.fontWeight() >= QFont::Bold,
                           families.isEmpty() ? QString() : families.first()});
        }
    }
    return out;
}

// The bold and the regular text of the view.
std::pair<QString, QString> boldAndRegular(const InfoControl& view)
{
    QString bold, regular;
    for (const TextRun& run : runs(view))
        (run.bold ? bold : regular) += run.text;
    return {bold, regular};
}

class InfoControlTest : public ::testing::Test {
protected:
    InfoControlTest()
    {
        view.resize(402, 112);
        view.show();
    }
    void TearDown() override { Appearance::setOverride(std::nullopt); }

    InfoControl view;
};

TEST_F(InfoControlTest, FirstLineIsBoldAndEverythingInTheStandardFont)
{
    view.setText("Relaxation\nFirst line of the description\nSecond line");
    EXPECT_EQ(view.InfoText()->toPlainText(), "Relaxation\nFirst line of the description\nSecond line");
    const auto [bold, regular] = boldAndRegular(view);
    EXPECT_EQ(bold, "Relaxation");
    EXPECT_EQ(regular, "First line of the descriptionSecond line");
    for (const TextRun& run : runs(view))
        EXPECT_EQ(run.family, "Open Sans") << run.text.toStdString();

    QTextDocument* document = view.InfoText()->document();
    EXPECT_EQ(document->defaultFont().pixelSize(), 13);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        EXPECT_EQ(block.blockFormat().lineHeight(), 17);
        EXPECT_EQ(block.blockFormat().lineHeightType(), int(QTextBlockFormat::FixedHeight));
    }
    EXPECT_EQ(view.InfoText()->geometry(), QRect(8, 8, 386, 96));
    view.resize(300, 300);
    EXPECT_EQ(view.InfoText()->geometry(), QRect(8, 8, 284, 284));
}

TEST_F(InfoControlTest, TextsWithoutAFirstLineAndMarkup)
{
    struct Case {
        const char* text;
        const char* bold;
        const char* regular;
    };
    const Case cases[] = {
        {"\nonly a description", "", "only a description"},
        {"", "", ""},
        // No line end: no first line to set apart.
        {"Library version 12", "", "Library version 12"},
        // Markup is text like any other.
        {"<b>x</b>\n<i>y</i> &amp;", "<b>x</b>", "<i>y</i> &amp;"},
    };
    for (const Case& c : cases) {
        view.setText(c.text);
        EXPECT_EQ(view.InfoText()->toPlainText(), c.text);
        const auto [bold, regular] = boldAndRegular(view);
        EXPECT_EQ(bold, c.bold) << c.text;
        EXPECT_EQ(regular, c.regular) << c.text;
    }
}

TEST_F(InfoControlTest, ChineseLocaleUsesTheCjkFamily)
{
    const QString before = AppProperties::UserLocale().identifier();
    AppProperties::SetUserLocale("zh_CN");
    view.setText(QString::fromUtf8("放松\n描述"));
    AppProperties::SetUserLocale(before);
    const auto all = runs(view);
    ASSERT_FALSE(all.empty());
    for (const TextRun& run : all)
        EXPECT_EQ(run.family, "Noto Sans CJK SC");
    EXPECT_EQ(boldAndRegular(view).first, QString::fromUtf8("放松"));
}

// Pixels of the text colour (within a small tolerance) in a rectangle.
int pixelsNear(const QImage& image, const QRectF& logical, const QColor& colour)
{
    const qreal r = image.devicePixelRatio();
    int count = 0;
    for (int y = int(logical.top() * r); y < int(logical.bottom() * r); ++y) {
        for (int x = int(logical.left() * r); x < int(logical.right() * r); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12 &&
                std::abs(c.blue() - colour.blue()) < 12)
                ++count;
        }
    }
    return count;
}

TEST_F(InfoControlTest, PanelAndTextFollowTheAppearance)
{
    view.setText("Relaxation\nA calm <program> for the evening");
    for (const vtest::Shot& shot : vtest::renderShots(view, "info-control")) {
        SCOPED_TRACE(testing::Message() << (shot.dark ? "dark@" : "light@") << shot.ratio);
        const QColor panel = shot.dark ? QColor(0x15, 0x15, 0x19) : QColor(0xFF, 0xFF, 0xFF);
        const QColor text = shot.dark ? QColor(0xA5, 0x40, 0xFF) : QColor(0xA7, 0x60, 0xF3);
        EXPECT_EQ(vtest::probe(shot.image, {4, 56}), panel);    // the margin
        EXPECT_EQ(vtest::probe(shot.image, {390, 100}), panel); // the text area's ground
        // Outside the rounded corner the owner's ground shows.
        EXPECT_NE(vtest::probe(shot.image, {0.5, 0.5}), panel);
        EXPECT_GT(pixelsNear(shot.image, QRectF(8, 8, 200, 17), text), 10);
        EXPECT_GT(pixelsNear(shot.image, QRectF(8, 25, 300, 17), text), 10);
        // Nothing of the other appearance's colours is left.
        const QColor other = shot.dark ? QColor(0xA7, 0x60, 0xF3) : QColor(0xA5, 0x40, 0xFF);
        const QRectF lines(8, 8, 380, 40);
        EXPECT_LT(pixelsNear(shot.image, lines, other), pixelsNear(shot.image, lines, text) / 4);
    }
}

} // namespace

// The window keeps its panel above and left of its content, where no one sees
// it: a text given there is laid out only once it is asked for or the panel
// comes into sight, and is then the last one given, in its formats.
TEST(InfoControlOutOfSight, TakesTheLastTextWhenAskedForOrMovedIntoSight)
{
    QWidget window;
    window.resize(900, 700);
    auto* view = new InfoControl(&window);
    view->setGeometry(-467, -152, 402, 112);
    window.show();
    const auto* area = view->findChild<QTextEdit*>();
    ASSERT_NE(area, nullptr);

    view->setText("Old\nold");
    view->setText("Library 12\nThe description");
    EXPECT_EQ(area->toPlainText(), "");
    EXPECT_EQ(view->InfoText()->toPlainText(), "Library 12\nThe description");
    EXPECT_EQ(boldAndRegular(*view), std::pair(QString("Library 12"), QString("The description")));

    view->setText("Relaxation\nFirst line");
    view->move(20, 20);
    EXPECT_EQ(area->toPlainText(), "Relaxation\nFirst line");
    // In sight, a text is taken at once.
    view->setText("Sleep\nSecond");
    EXPECT_EQ(area->toPlainText(), "Sleep\nSecond");
    EXPECT_EQ(boldAndRegular(*view), std::pair(QString("Sleep"), QString("Second")));
}
