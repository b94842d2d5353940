// Parts of the application object that work without it: fonts, the About
// contents, update-check results, exception texts, the idle update checker.
#include "app/AboutWindow.h"
#include "app/App.h"
#include "app/AppFonts.h"
#include "appbase/AppUpdater.h"
#include "app/ExceptionReport.h"
#include "app/QtTranslations.h"
#include "platform/RuntimeException.h"
#include "LogCapture.h"
#include "appbase/NamedPictures.h"
#include "core/ResourcePaths.h"
#include "QtPrinters.h"
#include "TempDataDir.h"
#include "Screenshot.h"
#include "ui/controls/ControlPaint.h"
#include "ui/controls/RoundButton.h"
#include "ui/controls/VorelCheckbox.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "platform/WindowRegistry.h"

#include <QApplication>
#include <QScreen>
#include <QPainter>
#include <QFontInfo>
#include <QComboBox>
#include <QMenu>
#include <QLineEdit>
#include <QDir>
#include <QKeySequence>
#include <QTranslator>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>

#include <stdexcept>

// ---------------------------------------------------------------- Qt's own texts

TEST(QtTranslations, QtsOwnTextsFollowTheLanguageAndNeverMirrorTheWindows)
{
    QApplication& app = *qApp;
    // Used as a probe: Qt passes the modifier's name through the installed translators, so this
    // text shows which language is in force.
    const auto shortcut = [] { return QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText); };
    // Deleting a QTranslator also removes it from the application, so this undoes an Install. It
    // finds direct children of the application only, so a translator with another parent would
    // stay in force.
    const auto removeAll = [&app] { qDeleteAll(app.findChildren<QTranslator*>(Qt::FindDirectChildrenOnly)); };
    ASSERT_EQ(shortcut(), "Ctrl+Q");

    // The result is not checked for English, because the untranslated text is already the right
    // one whether or not a translation was loaded.
    QtTranslations::Install(app, "en_US");
    EXPECT_EQ(shortcut(), "Ctrl+Q");
    removeAll();

    ASSERT_TRUE(QtTranslations::Install(app, "de_DE")) << "Debian's qt6-translations-l10n is missing";
    EXPECT_EQ(shortcut(), "Strg+Q");
    removeAll();

    ASSERT_TRUE(QtTranslations::Install(app, "he_IL"));
    // Delivers the events posted by the language change, so that a mirroring that comes late is
    // seen by the checks below too.
    QCoreApplication::processEvents();
    EXPECT_NE(shortcut(), "Ctrl+Q");
    // Qt's Hebrew translation would normally turn the whole application right to left; Install has
    // to keep the direction as it was.
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    removeAll();
    QCoreApplication::processEvents();
    EXPECT_EQ(shortcut(), "Ctrl+Q");
}

// With Qt's Hebrew translation installed the way the program does it (the
// windows kept left to right), a painted caption that mixes Hebrew and Latin
// still runs right to left, as Qt lays such a line out.
TEST(QtTranslations, PaintedHebrewCaptionsRunRightToLeftInTheUnmirroredWindows)
{
    QApplication& app = *qApp;
    ASSERT_TRUE(QtTranslations::Install(app, "he_IL"));
    QCoreApplication::processEvents();
    ASSERT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    const QString caption = QString::fromUtf8("לא להתחבר לשרת vorel");
    VorelCheckbox box;
    box.resize(404, 20);
    box.SetFontName("Open Sans");
    box.SetFontSize(15);
    box.TextIndent = 15;
    box.SetTextColor(Qt::black);
    box.SetCaption(caption);
    const QFont font = ControlPaint::Font("Open Sans", 15);
    // The text starts at x = 20 + 15 = 35, the 15 being the TextIndent set above. The area
    // compared begins there and ends at the box's right edge, 35 + 369 = 404, so whatever is drawn
    // left of the caption does not count.
    const QPointF baseline(20 + 15, 0.75 * ControlPaint::LineHeight(font));
    const QRectF captionArea(35, 0, 369, 20);
    for (qreal ratio : {1.0, 2.0}) {
        const QImage shot = vtest::renderWidget(box, false, ratio);
        // Draws the same caption with the same font, colour and baseline, so that the two
        // references differ in nothing but the direction of the line.
        const auto reference = [&](Qt::LayoutDirection direction) {
            return vtest::textLine(box.size(), ratio, font, Qt::black, baseline, caption, direction);
        };
        const int fromRtl = vtest::inkDifference(shot, reference(Qt::RightToLeft), captionArea, Qt::black);
        const int fromLtr = vtest::inkDifference(shot, reference(Qt::LeftToRight), captionArea, Qt::black);
        // The right-to-left reference has to match at least ten times better, not just better:
        // with 950 against the left-to-right one, the other must stay below 95. If both directions
        // gave the same picture the check would fail, so it cannot pass by accident.
        EXPECT_LT(fromRtl, fromLtr / 10) << ratio << ": " << fromRtl << " vs " << fromLtr;
    }
    // Translators belong to the application and outlive this test; left installed, they would
    // change the texts that later tests compare.
    qDeleteAll(app.findChildren<QTranslator*>(Qt::FindDirectChildrenOnly));
    QCoreApplication::processEvents();
}

// ---------------------------------------------------------------- fonts

// Qt's own widgets take their text size in pixels, so that a display whose
// logical DPI is not 96 scales their text by the device ratio alone, as it
// scales the painted controls' text. CTest runs this once more with
// QT_FONT_DPI=125 and a scale of 2 rounded (logical DPI 125 at ratio 2):
// there a point size gave 16 logical pixels instead of 12 (2.7 times the
// device pixels of ratio 1 where the painted text had 2).
TEST(AppFonts, StandardWidgetsTextScalesLikeThePaintedControls)
{
    const QFont before = QApplication::font();
    // pixelSize() is -1 for a font whose size was given in points. The size is then converted at
    // 96 DPI, whatever the display says: 9 points give 9 * 96 / 72 = 12 pixels.
    const int expected = before.pixelSize() > 0 ? before.pixelSize() : qRound(before.pointSizeF() * 96 / 72);
    AppFonts::SizeStandardFontsInPixels();
    QLineEdit edit;
    QMenu menu;
    QComboBox combo;
    // Qt can hold a separate default font for a widget class, so a correct application font alone
    // would not prove that these three are right.
    for (QWidget* w : std::initializer_list<QWidget*>{&edit, &menu, &combo})
        EXPECT_EQ(QFontInfo(w->font()).pixelSize(), expected) << w->metaObject()->className();

    // On the screen's own ratio a label's text is as tall as the same text
    // painted in the painted controls' font of that pixel size.
    const qreal ratio = qApp->primaryScreen()->devicePixelRatio();
    // Counts the rows of device pixels that hold at least one dark pixel, which is the height of
    // the text. The image is 200 x 60 logical pixels times the ratio, so 400 x 120 at ratio 2, and
    // the text there covers about twice the rows.
    const auto inkRows = [&](const std::function<void(QPainter&)>& paint) {
        QImage image((QSizeF(200, 60) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        QPainter g(&image);
        paint(g);
        // The painter has to be finished before the pixels of its image are read.
        g.end();
        int rows = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128) {
                    // One dark pixel settles the row; leaving the inner loop here keeps a row from
                    // being counted more than once.
                    ++rows;
                    break;
                }
        return rows;
    };
    // These capitals have flat tops and feet and nothing below the baseline, so the inked rows are
    // the height of the capitals without the blur of round letters.
    QLabel label(QStringLiteral("HIH"));
    label.setAutoFillBackground(false);
    label.resize(200, 60);
    const int widget = inkRows([&](QPainter& g) { label.render(&g); });
    const int painted = inkRows([&](QPainter& g) {
        g.setFont(ControlPaint::Font(QString(), expected));
        g.setPen(Qt::black);
        g.drawText(QRectF(0, 0, 200, 60), Qt::AlignCenter, QStringLiteral("HIH"));
    });
    // Two blank images would agree at 0 rows, so the comparison below means something only when
    // text was really drawn.
    EXPECT_GT(painted, 0);
    // One row of tolerance covers a glyph edge that falls on either side of the darkness limit, as
    // the two ways of drawing may place the baseline at different fractions of a pixel.
    EXPECT_NEAR(widget, painted, 1) << "ratio " << ratio;
    // The application font is shared by the whole process, so the tests that follow need the
    // earlier one back.
    QApplication::setFont(before);
}

TEST(AppFonts, LoadsOnlyMissingFontsAndReportsEachFailureOnce)
{
    vtest::TempDataDir temp;
    const QString folder = temp.filePath("fonts");
    QDir().mkpath(folder);
    // Every file but the bold CJK face is present.
    for (const AppFonts::Font& font : AppFonts::Table()) {
        if (font.FileName != "NotoSansCJK-Bold.ttc") {
            QFile file(QDir(folder).filePath(font.FileName));
            // Opening for writing creates an empty file. That is enough here, since the activate
            // callback below looks only at the name and no real font is read.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    QStringList messages, activated;
    const auto message = [&](const QString& text) { messages << text; };
    const auto activate = [&](const QString& path) {
        activated << QFileInfo(path).fileName();
        // Refuses one font with -50, the status whose text is "Parameter error. (System)", to
        // bring out the message for a file that exists but cannot be activated.
        return path.endsWith("OpenSans-Regular.ttf") ? -50 : 0;
    };

    // Every question about the system's fonts comes before the first
    // registration, which would make the next one read all fonts anew.
    int askedAfterRegistering = 0;
    AppFonts::LoadFonts(
        folder, message,
        [&](const AppFonts::Font& f) {
            // Adds 1 for each question asked once a font has been handed to activate, so the count
            // stays 0 only if all questions come first.
            askedAfterRegistering += !activated.isEmpty();
            // Open Sans Bold is the one face reported as installed, so its file must not turn up
            // among the activated ones.
            return f.Bold && f.Family == "Open Sans";
        },
        activate);
    EXPECT_EQ(askedAfterRegistering, 0);
    // The refused font is listed too, because the name is noted before the status is returned. The
    // bold CJK face is missing from the list: without a file there is nothing to activate.
    EXPECT_EQ(activated,
              QStringList({"OpenSans-Regular.ttf", "NotoSansCJK-Regular.ttc", "DejaVuSans-Bold.ttf", "DejaVuSans.ttf"}));
    // One message for each failure, in this order: the refused Open Sans file with the reason for
    // its status, then the absent CJK file. Both failures leave the loading of the remaining fonts
    // running.
    EXPECT_EQ(messages, QStringList({"Parameter error. (System)\n\nFont could not be installed",
                                     "Font not found\nFont could not be installed"}));

    messages.clear();
    activated.clear();
    // With every font reported as installed, even the absent CJK file gives no message: files
    // matter only for fonts the system lacks.
    AppFonts::LoadFonts(folder, message, [](const AppFonts::Font&) { return true; }, activate);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(activated.isEmpty());
}

TEST(AppFonts, StatusReasons)
{
    // 1 and -50 share one text, while -1 differs from them in the part in brackets. -9 shows the
    // fallback for a code without a text, which names the number itself.
    EXPECT_EQ(AppFonts::StatusReason(0), "");
    EXPECT_EQ(AppFonts::StatusReason(-1), "Parameter error. (Plugin)");
    EXPECT_EQ(AppFonts::StatusReason(1), "Parameter error. (System)");
    EXPECT_EQ(AppFonts::StatusReason(-50), "Parameter error. (System)");
    EXPECT_EQ(AppFonts::StatusReason(-43), "File not found.");
    EXPECT_EQ(AppFonts::StatusReason(-108), "File is not a font file.");
    EXPECT_EQ(AppFonts::StatusReason(-9), "Error: -9");
}

TEST(AppFonts, ActivatesTheResourceFontsForThisProcess)
{
    // The build copies the font files into the resources; a real activation
    // of each succeeds, a file that is no font fails.
    for (const AppFonts::Font& font : AppFonts::Table()) {
        const QString path = QStringLiteral(VOREL_BUILD_FONTS "/") + font.FileName;
        EXPECT_EQ(AppFonts::ActivateForProcess(path), AppFonts::Active) << path.toStdString();
    }
    vtest::TempDataDir temp;
    QFile notAFont(temp.filePath("fake.ttf"));
    ASSERT_TRUE(notAFont.open(QIODevice::WriteOnly));
    notAFont.write("not a font");
    // Closing writes out the buffered bytes; before that the activation could find an empty file
    // and the test would not cover wrong content.
    notAFont.close();
    EXPECT_EQ(AppFonts::ActivateForProcess(notAFont.fileName()), AppFonts::NotAFontFile);
    // A path with no file has a status of its own, apart from the one for a file with the wrong
    // content.
    EXPECT_EQ(AppFonts::ActivateForProcess(temp.filePath("missing.ttf")), AppFonts::FileNotFound);
}

// ---------------------------------------------------------------- About

// The start-up lines take the system's figures read ahead as they stand;
// memory figures are whole mebibytes, cut toward zero.
TEST(AppStartupLines, WriteTheSystemFiguresReadAheadInWholeMebibytes)
{
    App::SystemFacts facts;
    facts.Architecture = QStringLiteral("Linux x86_64");
    facts.OSVersion = QStringLiteral("Debian GNU/Linux 12, kernel 6.1");
    facts.CPUBrand = QStringLiteral("Some CPU @ 2.00GHz");
    facts.ProcessorCount = 16;
    // The cases sit on the edges of the division: one byte short of a mebibyte is still 0, one and
    // a half is 1, and 8ull << 30 bytes are 8192. The ull suffix matters, as a plain int shift
    // would overflow.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 MB"}, {1024 * 1024 - 1, "0 MB"}, {1024 * 1024 * 3 / 2, "1 MB"}, {8ull << 30, "8192 MB"}};
    for (const auto& c : cases) {
        facts.AvailableRAM = c.bytes;
        // Keeps the two memory figures one mebibyte apart, so that mixing them up would be
        // noticed. For 1048575 bytes available, 2097151 are physical, which are cut to 0 MB and 1
        // MB.
        facts.PhysicalRAM = c.bytes + 1024 * 1024;
        const QList<App::LogLine> lines = App::StartupLines(facts);
        // Stops the test on a wrong count, because the lines below are reached by index.
        ASSERT_EQ(lines.size(), 9);
        EXPECT_EQ(lines[1].Message, facts.Architecture);
        EXPECT_EQ(lines[2].Message, facts.OSVersion);
        EXPECT_EQ(lines[3].Message, QStringLiteral("16 cores"));
        EXPECT_EQ(lines[4].Message, facts.CPUBrand);
        EXPECT_EQ(lines[5].Message, QLatin1String(c.text)) << c.bytes;
        EXPECT_EQ(lines[6].Message, QString::number(c.bytes / (1024 * 1024) + 1) + QStringLiteral(" MB")) << c.bytes;
    }
    // Read here, the figures are the system's own.
    const App::SystemFacts read = App::SystemFacts::Read();
    // The real figures vary from machine to machine, so it is only checked that they were found at
    // all.
    EXPECT_GT(read.ProcessorCount, 0);
    EXPECT_GT(read.PhysicalRAM, 0u);
    EXPECT_FALSE(read.Architecture.isEmpty());
}

TEST(AboutContents, CreditsAndLinksFollowTheSettings)
{
    const AboutSettings settings{"(c) Test", "Company",  {"A1", "A2", "A3", "A4", "A5"}, "www.test.example",
                                 "https://www.test.example/", "Made by Jane Doe", "https://jane.example/"};
    // The short version leaves out the fourth number and the long one keeps it. The fifth, the
    // build's stage, appears in neither.
    const AboutContents c = AboutContents::Build(AppVersionData{1, 3, 0, 255, 3}, settings, QIcon());
    EXPECT_EQ(c.ApplicationName, "kiv vorel");
    EXPECT_EQ(c.ApplicationVersion, "kiv vorel 1.3.0");
    EXPECT_EQ(c.Version, "1.3.0.255");
    EXPECT_EQ(c.Copyright, "(c) Test");
    EXPECT_EQ(c.Credits, "Company\nA1\nA2\nA3\nA4\nA5\n\nwww.test.example\n\nMade by Jane Doe");
    ASSERT_EQ(c.Links.size(), 2);
    // A link is kept as a range of the plain credits, so cutting out that range must give the
    // linked words. Here the five lines and the company take 23 characters and the blank line one
    // more, so the first link starts at 24 and is 16 long.
    EXPECT_EQ(c.Credits.mid(c.Links[0].Start, c.Links[0].Length), "www.test.example");
    EXPECT_EQ(c.Links[0].Address, "https://www.test.example/");
    EXPECT_EQ(c.Credits.mid(c.Links[1].Start, c.Links[1].Length), "Doe");
    EXPECT_EQ(c.Links[1].Address, "https://jane.example/");
    // Only the last word of the closing line is linked, so its range must end exactly with the
    // text: 55 + 3 = 58. A start counted from the beginning of the line instead of the whole text
    // would fail here.
    EXPECT_EQ(c.Links[1].Start + c.Links[1].Length, c.Credits.size());

    // The HTML is made from the same ranges, so the anchors must enclose just those words and
    // leave the rest of the closing line outside.
    const QString html = c.CreditsHtml();
    EXPECT_TRUE(html.contains("<a href=\"https://www.test.example/\">www.test.example</a>")) << html.toStdString();
    EXPECT_TRUE(html.contains("Made by Jane <a href=\"https://jane.example/\">Doe</a>")) << html.toStdString();
    EXPECT_TRUE(html.contains("align=\"center\"") && html.contains("line-height:125%"));
}

TEST(AboutWindow, ShowsNameVersionsCreditsAndCopyright)
{
    const AboutContents c = AboutContents::Build(AppVersionData::current(), AboutSettings::current(), QIcon());
    AboutWindow window(c);
    window.show();
    EXPECT_EQ(window.NameLabel()->text(), "kiv vorel");
    // The numbers are written out while the window takes them from AppVersionData::current(), so
    // this line has to change with every new version.
    EXPECT_EQ(window.VersionLabel()->text(), "kiv vorel 1.3.1 (1.3.1.255)");
    EXPECT_EQ(window.CreditsLabel()->text(), c.CreditsHtml());
    // With this set the label opens a clicked link itself through the desktop and does not emit
    // linkActivated, so no handler is needed for the credits.
    EXPECT_TRUE(window.CreditsLabel()->openExternalLinks());
    EXPECT_EQ(window.CopyrightLabel()->text(), AboutSettings::current().Copyright);
}

// ---------------------------------------------------------------- update check

namespace {
// Keeps the kind of each library check asked for, in order, and ignores the other calls, so a test
// can tell both that a check was started and which library it was for.
struct RecordingWindow : AppMainWindow {
    void Show() override {}
    void CheckProgramLibs(const QString& kind) override { checks << kind; }
    void Quit(bool) override {}
    void CheckForUpdate(bool) override {}
    void RestoreMenuSelection() override {}
    QStringList checks;
};
} // namespace

TEST(AppUpdateResults, EachResultIsLoggedAndStartsTheLibraryCheckWhereNoOfferIsOpen)
{
    // The library check is left out for 2 and 3, where an update is offered, for -100, where one
    // is running, and for -1. The level does not follow the sign of the result: 404 is a warning,
    // -100 is not.
    struct Case {
        int result;
        const char* message;
        QVLog::LogLevel level;
        bool libraryCheck;
    } cases[] = {
        {0, "No update available.", QVLog::Info, true},
        {1, "Ignored update available.", QVLog::Info, true},
        {2, "Update available", QVLog::Info, false},
        {3, "Required update available.", QVLog::Info, false},
        {302, "Page redirected.", QVLog::Info, true},
        {404, "Page not found.", QVLog::Warning, true},
        {-1, "Updater error.", QVLog::Warning, false},
        {-50, "No write permission for Updater usage.", QVLog::Warning, true},
        {-70, "Unsupported OS", QVLog::Warning, true},
        {-100, "Update running", QVLog::Info, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The log and the window are new for each case, so one entry and at most one check are
        // expected every time, with nothing carried over.
        vtest::LogCapture log;
        RecordingWindow window;
        App::ReportCheckResult(c.result, AppVersionData::current(), &window);
        ASSERT_EQ(log.entries().size(), 1u);
        const QVLog& entry = log.entries().front();
        EXPECT_EQ(entry.TextValue, c.message);
        EXPECT_EQ(entry.Device, "vude");
        EXPECT_EQ(entry.DeviceID, "vude");
        EXPECT_EQ(entry.Level, c.level);
        // "Live" holds because the current version counts as a final build; at a stage below 3 the
        // kind would be "Beta", as the next test shows.
        EXPECT_EQ(window.checks, c.libraryCheck ? QStringList{"Live"} : QStringList{});
    }
    // Results without a message of their own must pass without a trace: no log entry and no
    // library check, even for 200, which lies among the HTTP-like codes.
    for (int silent : {-9999, 4, 5, 200}) {
        vtest::LogCapture log;
        RecordingWindow window;
        App::ReportCheckResult(silent, AppVersionData::current(), &window);
        EXPECT_TRUE(log.entries().empty()) << silent;
        EXPECT_TRUE(window.checks.isEmpty()) << silent;
    }
}

TEST(AppUpdateResults, BuildsBeforeFinalCheckTheBetaLibrary)
{
    vtest::LogCapture log;
    // The stage is the last field of the version data. 0, 1 and 2 come before the final build and
    // lead to the beta library; 3 is the first that leads to the live one.
    for (int stage : {0, 1, 2, 3}) {
        RecordingWindow window;
        App::ReportCheckResult(0, AppVersionData{1, 3, 1, 255, stage}, &window);
        EXPECT_EQ(window.checks, QStringList{stage < 3 ? "Beta" : "Live"}) << stage;
    }
}

// ---------------------------------------------------------------- exceptions

namespace vorel_test {
// Stands in a named namespace so that the report's class name can be compared in full; an unnamed
// one has no name that could be written in the expectation.
class SampleFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
} // namespace vorel_test

TEST(ExceptionReport, DescribesTheExceptionBeingHandled)
{
    try {
        throw vorel_test::SampleFailure("it broke");
    } catch (...) {
        // The report is built from the exception in flight, so it has to be made inside the
        // handler.
        const ExceptionReport report = ExceptionReport::FromCurrentException();
        // The namespace is joined to the class with a dot, not with the two colons of C++.
        EXPECT_EQ(report.ClassName, "vorel_test.SampleFailure");
        EXPECT_EQ(report.Message, "it broke");
        // An exception that carries no number reports 0; the IOException below brings its own,
        // 102.
        EXPECT_EQ(report.ErrorNumber, 0);
        EXPECT_FALSE(report.Stack.isEmpty());
    }
    try {
        throw IOException("port gone", 102);
    } catch (...) {
        const ExceptionReport report = ExceptionReport::FromCurrentException();
        EXPECT_EQ(report.ClassName, "IOException");
        EXPECT_EQ(report.Message, "port gone");
        EXPECT_EQ(report.ErrorNumber, 102);
    }
    try {
        // An int has no what(), so the report has just the type's name and an empty message. This
        // covers the catch-all path for things not derived from std::exception.
        throw 42;
    } catch (...) {
        const ExceptionReport report = ExceptionReport::FromCurrentException();
        EXPECT_EQ(report.ClassName, "int");
        EXPECT_EQ(report.Message, "");
    }
}

TEST(ExceptionReport, TitlePlaceholdersAreFilledFirstOccurrenceFirst)
{
    const QString english = "An exception of type %d with errorcode %n has occured at %d.";
    struct Case {
        QString text, className;
        qint64 number;
        QString expected;
    } cases[] = {
        {english, "VorelException", -10, "An exception of type VorelException with errorcode -10 has occured at App.UnhandledException."},
        {english, "", 0, "An exception of type  with errorcode 0 has occured at App.UnhandledException."},
        {"Type %d, code %n", "IOException", 5, "Type IOException, code 5"},
        {"%d at %d", "IOException", 5, "IOException at App.UnhandledException"},
        {"%n %n", "X", 7, "7 %n"},
    };
    // Each placeholder is used up from the left: the first %d takes the class name, the next %d
    // the place, and %n the number once. So "%n %n" with 7 becomes "7 %n", and an empty class name
    // leaves two spaces behind.
    for (const Case& c : cases) {
        ExceptionReport report;
        report.ClassName = c.className;
        report.ErrorNumber = c.number;
        EXPECT_EQ(FillExceptionTitle(c.text, report, "App.UnhandledException"), c.expected);
    }
}

// ---------------------------------------------------------------- named pictures

TEST(NamedPictures, AMissingPictureIsTriedAgainAndThenKeptUnlessReadEachTime)
{
    vtest::TempDataDir temp;
    // The root is shared by the whole process, which is why the test resets it at its end.
    ResourcePaths::SetRoot(temp.path());
    NamedPicture picture(QStringLiteral("TestPicture"));
    // Reads the same file as the picture above but keeps nothing, so any difference between the
    // two comes from the way of keeping alone.
    NamedPicture large(QStringLiteral("TestPicture"), NamedPicture::Keeping::ReadEachTime);
    // Asked before the file exists. The failure must not be remembered, or the picture saved below
    // would never be found.
    EXPECT_TRUE(picture.Get().isNull());

    QDir().mkpath(temp.filePath("pictures"));
    QImage red(4, 3, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(picture.Path()));
    EXPECT_EQ(picture.Get().size(), QSize(4, 3));
    EXPECT_EQ(large.Get().size(), QSize(4, 3));

    // With the file gone, a picture can come only from memory, which separates the two ways of
    // keeping.
    QFile::remove(picture.Path());
    EXPECT_EQ(picture.Get().size(), QSize(4, 3)) << "kept once read";
    EXPECT_TRUE(large.Get().isNull()) << "read at each call, nothing kept";
    EXPECT_TRUE(VorelLogoWhite().isNull()) << "no such picture among these resources";
    ResourcePaths::SetRoot(QString());
}

// A picture read ahead on its own thread is the one the next call gets; a
// missing one is still tried again, and one read each time is still not kept.
TEST(NamedPictures, APictureReadAheadIsTheNextCallsAndChangesNothingElse)
{
    vtest::TempDataDir temp;
    ResourcePaths::SetRoot(temp.path());
    NamedPicture kept(QStringLiteral("Ahead"));
    NamedPicture large(QStringLiteral("Ahead"), NamedPicture::Keeping::ReadEachTime);
    // Starts a reading that finds no file. Its empty result must not count as the kept picture, or
    // the second reading below would change nothing.
    kept.ReadAhead();
    EXPECT_TRUE(kept.Get().isNull());

    QDir().mkpath(temp.filePath("pictures"));
    QImage blue(5, 2, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(kept.Path()));
    kept.ReadAhead();
    large.ReadAhead();
    large.ReadAhead(); // one reading at a time
    // Pixel (4, 1) is the last of the 5 x 2 picture, so its colour shows that the image arrived
    // whole and not just with the right size.
    EXPECT_EQ(kept.Get().pixelColor(4, 1), QColor(Qt::blue));
    EXPECT_EQ(large.Get().size(), QSize(5, 2));

    QFile::remove(kept.Path());
    kept.ReadAhead(); // kept already: nothing to read
    EXPECT_EQ(kept.Get().size(), QSize(5, 2));
    // The earlier picture of this object must not come back: the new reading finds no file, and
    // its empty result is what the next call gets.
    large.ReadAhead();
    EXPECT_TRUE(large.Get().isNull()) << "read ahead, then gone: nothing kept";
    ResourcePaths::SetRoot(QString());
}

// ---------------------------------------------------------------- messages

TEST(AppMessages, StartUpMessagesAreTheProgramsOwnQuestions)
{
    struct Asked {
        QString className, title, message, answer;
        bool applicationModal;
    };
    std::vector<Asked> asked;
    // Answers in place of a person, so no dialog waits for a click. The texts are copied into the
    // list because the dialog may be gone when they are compared.
    VorelMessage::SetTestAnswerer([&](VorelMessageDialog& q) {
        asked.push_back({q.metaObject()->className(), q.Title(), q.Message(), q.OKButton()->Caption(),
                         q.windowModality() == Qt::ApplicationModal});
        // The answer is given as a button's caption, which is how the dialog is told which button
        // counts as pressed.
        return q.OKButton()->Caption();
    });
    const AppServices services = AppServices::Defaults();
    services.RunModal("Another instance of this application is already running.", "The application must quit now.");
    services.MessageBox("Font not found\nFont could not be installed");
    // This answerer records nothing, so the question below does not add to the two expected
    // entries. It picks the cancel button, whose caption is the second of the two offered.
    VorelMessage::SetTestAnswerer([](VorelMessageDialog& q) { return q.CancelButton()->Caption(); });
    EXPECT_EQ(services.AskModal("An error occurred", "Try again?", {"Try Again", "Later"}), "Later");
    // The answerer is shared by the process and must be cleared, or later tests would have their
    // dialogs answered by it.
    VorelMessage::SetTestAnswerer({});

    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].className, "VorelMessageDialog");
    EXPECT_EQ(asked[0].title, "Another instance of this application is already running.");
    EXPECT_EQ(asked[0].message, "The application must quit now.");
    EXPECT_EQ(asked[0].answer, "OK");
    EXPECT_TRUE(asked[0].applicationModal);
    EXPECT_EQ(asked[1].className, "VorelMessageDialog");
    EXPECT_EQ(asked[1].message, "Font not found\nFont could not be installed");
    EXPECT_FALSE(VorelMessage::ModalDialogisShown());
}

TEST(AppMessages, NoticeLeavesTheNoticesOnScreenOpen)
{
    // The update check's result comes while the library sync's notice is up.
    QWidget main;
    main.resize(1000, 760);
    // A QPointer turns null when its object is deleted, so the test can see whether the second
    // notice took the first one down without touching freed memory.
    const QPointer<VorelMessage> sync = new VorelMessage("New Library", "The library was updated.", &main, true);
    const AppServices services = AppServices::Defaults();
    services.ShowNotice("No Updates Found", "Your software is already up to date.", &main);

    const QPointer<VorelMessage> result = qobject_cast<VorelMessage*>(WindowRegistry::At(0)); // the front-most
    // Should no new notice have opened, the front-most window could be the first one, and the
    // checks below would then look at the wrong message.
    ASSERT_TRUE(result && result != sync);
    EXPECT_EQ(result->Title(), "No Updates Found");
    EXPECT_TRUE(result->isVisible());
    // A modal notice would block the main window and the notice already open, so it must be
    // non-modal though it has the main window as its parent.
    EXPECT_EQ(result->windowModality(), Qt::NonModal);
    EXPECT_EQ(result->parentWidget(), &main);
    EXPECT_FALSE(VorelMessage::ModalDialogisShown());
    ASSERT_TRUE(sync);
    EXPECT_TRUE(sync->isVisible() && !sync->isClosed());
    // Closes the notices while their parent window, a local of this test, still exists, and leaves
    // none open for the next test.
    VorelMessage::CloseMessages();
}
