/*
 * Tests the translation tables as installed, the checker that judges them and the loader that
 * shows them. The tables go through the check with the fonts of their language, and the check
 * itself is tried on a table of English texts, broken one way at a time. The loader is then
 * compared with the same files, with a stored language and with damaged files. Resource root and
 * loaded strings outlive a single test, so a test sets the root first and reloads second, and the
 * fixture resets both afterwards.
 */
#include "QtPrinters.h"
#include "app/AppFonts.h"
#include "core/AppProperties.h"
#include "core/LocalizedStrings.h"
#include "LogCapture.h"
#include "core/ResourcePaths.h"
#include "TempDataDir.h"
#include "TranslationCheck.h"
#include "updater/VudeException.h"
#include "updater/VudeLocale.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRawFont>
#include <QTextLayout>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QString kShare = QStringLiteral(VOREL_BUILD_SHARE);

QString tablePath(const QString& id)
{
    return kShare + "/strings/" + id + ".json";
}

// English is the code's own defaults: it has no table.
QStringList translatedLanguages()
{
    QStringList ids;
    for (const auto& language : LocalizedStrings::Languages())
        if (language.identifier != "en_US")
            ids << language.identifier;
    return ids;
}

// A failed expectation here does not stop the caller, so a table with problems comes back with
// whatever could be read.
i18n::Table readTable(const QString& id)
{
    QStringList problems;
    i18n::Table table = i18n::ReadTable(tablePath(id), &problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    return table;
}

// The substitutions are registered once, before the first test of the suite, because FontFilesFor
// reads them from QFont. After a test the root is emptied before the reload, since the strings
// have to be looked for under the restored root.
class Translations : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AppFonts::SubstituteMissingScripts(); }
    void TearDown() override
    {
        ResourcePaths::SetRoot(QString());
        LocalizedStrings::Reload();
    }
};

} // namespace

TEST_F(Translations, EveryTableOfTheLanguageMenuPassesTheCheck)
{
    // The comparison goes both ways: a language without a file fails, and so does a file that no
    // language of the menu uses. Both sides are sorted by name.
    QStringList expectedFiles;
    for (const QString& id : translatedLanguages())
        expectedFiles << id + ".json";
    expectedFiles.sort();
    EXPECT_EQ(QDir(kShare + "/strings").entryList({"*.json"}, QDir::Files, QDir::Name), expectedFiles);

    for (const QString& id : translatedLanguages()) {
        const QList<QStringList> fonts = i18n::FontFilesFor(id, kShare + "/fonts");
        const QStringList problems = i18n::Check(readTable(id), fonts);
        EXPECT_TRUE(problems.isEmpty()) << id.toStdString() << ":\n" << problems.join('\n').toStdString();
    }
}

TEST_F(Translations, TheProgramPicksFontsThatHaveTheLetters)
{
    // Chinese draws in the CJK family alone; Hebrew falls to the substitute of
    // Open Sans; the other languages need Open Sans only.
    const auto names = [](const QString& id) {
        QStringList files;
        // The folder is only joined to the file names here, so it need not exist.
        for (const QStringList& weight : i18n::FontFilesFor(id, "/fonts"))
            files << weight.join('+');
        return files.join(' ');
    };
    EXPECT_EQ(names("zh_CN"), "/fonts/NotoSansCJK-Regular.ttc /fonts/NotoSansCJK-Bold.ttc");
    EXPECT_EQ(names("he_IL"),
              "/fonts/OpenSans-Regular.ttf+/fonts/DejaVuSans.ttf /fonts/OpenSans-Bold.ttf+/fonts/DejaVuSans-Bold.ttf");

    // Laid out by Qt in the standard font, Hebrew comes out in the substitute
    // at both weights, with no missing-glyph boxes.
    for (const AppFonts::Font& font : AppFonts::Table())
        QFontDatabase::addApplicationFont(kShare + "/fonts/" + font.FileName);
    const QString hebrew = readTable("he_IL").value("LocalizedStrings.kcap_FrequProgLib");
    ASSERT_FALSE(hebrew.isEmpty());
    for (const bool bold : {false, true}) {
        QFont font(QStringLiteral("Open Sans"));
        font.setBold(bold);
        font.setPixelSize(14);
        // The Latin word follows the Hebrew so that both families have something to draw in one
        // line.
        QTextLayout layout(hebrew + " vorel", font);
        layout.beginLayout();
        // The layout has no glyph runs to give until a line has been created between beginLayout
        // and endLayout.
        layout.createLine();
        layout.endLayout();
        QStringList families;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            families << run.rawFont().familyName();
            // Index 0 is the glyph a font shows for characters it lacks.
            for (const quint32 glyph : run.glyphIndexes())
                EXPECT_NE(glyph, 0u) << run.rawFont().familyName().toStdString();
        }
        EXPECT_TRUE(families.contains("DejaVu Sans")) << families.join(", ").toStdString();
        EXPECT_TRUE(families.contains("Open Sans")) << families.join(", ").toStdString();
    }
}

TEST_F(Translations, CheckCatchesBrokenTables)
{
    // A table of the English texts passes; each case breaks one thing.
    i18n::Table english;
    for (const i18n::CodeText& text : i18n::CodeTexts())
        english.insert(text.key, text.english);
    const QList<QStringList> fonts = i18n::FontFilesFor("de_DE", kShare + "/fonts");
    // Unless the unbroken table passes, a case could succeed on a problem that was there before
    // its fault.
    ASSERT_EQ(i18n::Check(english, fonts), QStringList());

    struct Case {
        const char* fault;
        std::function<void(i18n::Table&)> breakIt;
        // A part of the joined problem list; other problems may stand beside it, since one fault
        // can upset several rules.
        QString expected;
    };
    const Case cases[] = {
        {"missing key", [](i18n::Table& t) { t.remove("LocalizedStrings.kcap_OK"); },
         "LocalizedStrings.kcap_OK: missing"},
        {"unknown key", [](i18n::Table& t) { t.insert("LocalizedStrings.kcap_Nothing", "x"); },
         "LocalizedStrings.kcap_Nothing: unknown key"},
        {"empty text", [](i18n::Table& t) { t["VudeLocale.kStopButton"] = " "; }, "VudeLocale.kStopButton: empty"},
        {"dropped marker", [](i18n::Table& t) { t["LocalizedStrings.kcap_about"] = "Über"; },
         "LocalizedStrings.kcap_about: markers none, English has %d"},
        {"swapped markers",
         [](i18n::Table& t) { t["LocalizedStrings.ktxt_NewFirmware"] = "Installiert: %d. Neu: %n. Installieren?"; },
         "LocalizedStrings.ktxt_NewFirmware: markers %d %n, English has %n %d"},
        {"renamed angle marker",
         [](i18n::Table& t) { t["VudeLocale.kMainNotice"] = "Eine neue Version von <<App>> ist da!"; },
         "VudeLocale.kMainNotice: markers <<App>>, English has <<AppName>>"},
        {"accelerator lost", [](i18n::Table& t) { t["LocalizedStrings.kcap_EditCut"] = "Ausschneiden"; },
         "LocalizedStrings.kcap_EditCut: accelerators 0/0/0, English has 1/0/0"},
        {"literal ampersand turned accelerator",
         [](i18n::Table& t) { t["VudeLocale.kQuitButton"] = "Beenden &installieren"; },
         "VudeLocale.kQuitButton: accelerators 1/0/0, English has 0/1/0"},
        {"ellipsis lost", [](i18n::Table& t) { t["LocalizedStrings.kcap_sendlog"] = "Protokoll senden"; },
         "LocalizedStrings.kcap_sendlog: ellipsis"},
        {"captions merged",
         [](i18n::Table& t) {
             // Both keys need the same text, as one alone would clash with nothing. CodeTexts
             // lists the LocalizedStrings keys first, so kcap_Retry claims the text and
             // kTryAgainButton is the one reported.
             t["VudeLocale.kTryAgainButton"] = "Erneut versuchen";
             t["LocalizedStrings.kcap_Retry"] = "Erneut versuchen";
         },
         "same caption as"},
        {"log folder leaves its folder", [](i18n::Table& t) { t["LocalizedStrings.kcap_logs"] = "../Logs"; },
         "LocalizedStrings.kcap_logs: a folder name holds a separator"},
        {"letters the fonts lack", [](i18n::Table& t) { t["LocalizedStrings.kcap_OK"] = "确定"; },
         "LocalizedStrings.kcap_OK: U+786e cannot be drawn"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the faults from adding up.
        i18n::Table broken = english;
        c.breakIt(broken);
        const QStringList problems = i18n::Check(broken, fonts);
        ASSERT_FALSE(problems.isEmpty()) << c.fault;
        EXPECT_TRUE(problems.join('\n').contains(c.expected)) << c.fault << ": " << problems.join('\n').toStdString();
    }
    // Captions that are the same in English may share a translation.
    i18n::Table shared = english;
    // Check finds the first of the two keys under the shared text, then sees that their English
    // texts are equal and reports nothing.
    shared["LocalizedStrings.kcap_delete"] = shared["LocalizedStrings.kcap_EditDelete"] = "Löschen";
    EXPECT_EQ(i18n::Check(shared, fonts), QStringList());
}

TEST_F(Translations, TheLoaderShowsEachLanguageFromItsInstalledTable)
{
    ResourcePaths::SetRoot(kShare);
    LocalizedStrings::Reload();
    for (const QString& id : translatedLanguages()) {
        const i18n::Table table = readTable(id);
        // A key the table lacks fails here: the loader falls back to the English text while
        // table.value gives an empty one.
        for (const i18n::CodeText& text : i18n::CodeTexts())
            EXPECT_EQ(LocalizedStrings::Lookup(text.key, text.english, id), table.value(text.key)) << text.key.toStdString() << ' ' << id.toStdString();
        // The constants themselves, a region variant and the bare language.
        EXPECT_EQ(LocalizedStrings::kCAP_Refresh(id), table.value("LocalizedStrings.kCAP_Refresh"));
        // For de_DE this asks for "de_XX" and the next check for plain "de"; both have to end at
        // the German table.
        EXPECT_EQ(VudeLocale::kWindowTitle(id.left(2) + "_XX"), table.value("VudeLocale.kWindowTitle"));
        EXPECT_EQ(Vude::VudeException::kErrorMissingUpdateURL(id.left(2)),
                  table.value("VudeException.kErrorMissingUpdateURL"));
        // The service's host name stays untranslated.
        EXPECT_EQ(LocalizedStrings::kcap_kivQuenta(id), LocalizedStrings::kcap_kivQuenta(""));
    }
    // English and the empty identifier give the defaults.
    EXPECT_EQ(LocalizedStrings::kcap_FileMenu("en_US"), "&File");
    EXPECT_EQ(VudeLocale::kQuitButton(""), "Quit && Install");

    // The language menu names every language in its own script.
    QStringList menu;
    for (const auto& language : LocalizedStrings::Languages())
        menu << language.caption(language.identifier);
    EXPECT_EQ(menu, QStringList({"中文", "Deutsch", "English", "Español", "Français", "עברית", "Italiano",
                                 "Nederlands"}));
}

TEST_F(Translations, ANewStartShowsTheStoredLanguage)
{
    ResourcePaths::SetRoot(kShare);
    LocalizedStrings::Reload();
    vtest::TempDataDir data;
    for (const auto& language : LocalizedStrings::Languages()) {
        AppProperties::Reset();
        AppProperties::SetUserLocale(language.identifier);
        AppProperties::Reset(); // the next run reads the stored preference
        const QString locale = AppProperties::UserLocale();
        EXPECT_EQ(locale, language.identifier);
        // English has no table file to read the expected text from, so it is written out.
        const QString expected = language.identifier == "en_US"
                                     ? QStringLiteral("Frequency Program Library")
                                     : readTable(language.identifier).value("LocalizedStrings.kcap_FrequProgLib");
        EXPECT_EQ(LocalizedStrings::kcap_FrequProgLib(locale), expected);
    }
    // Drops the last language of the loop from memory while the temporary folder still exists, as
    // `data` is destroyed after this line.
    AppProperties::Reset();
}

TEST_F(Translations, AnUnreadableTableIsLoggedOnceAndShowsEnglish)
{
    vtest::TempDataDir resources;
    QDir(resources.path()).mkpath("strings");
    // QFile closes in its destructor, so the content is written out when the lambda returns. A
    // failed ASSERT_TRUE leaves only the lambda, and the test goes on.
    const auto write = [&](const QString& name, const QByteArray& content) {
        QFile file(resources.filePath("strings/" + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    // The closing brace is left out, so the file fails to parse as a whole: even "Gut" is not used
    // and "OK" shows.
    write("de_DE.json", "{\"LocalizedStrings.kcap_OK\": \"Gut\",");
    // Valid JSON with one good text, an empty one and a number; the last two fall back to English
    // one by one, without a warning.
    write("fr_FR.json", "{\"LocalizedStrings.kcap_OK\": \"D'accord\", \"LocalizedStrings.kcap_Cancel\": \"\","
                        " \"LocalizedStrings.kcap_send\": 5}");
    vtest::LogCapture log;
    ResourcePaths::SetRoot(resources.path());
    LocalizedStrings::Reload();
    // Three lookups against one expected warning show that the failure is not logged anew each
    // time.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LocalizedStrings::kcap_OK("de_DE"), "OK");
    // Lets queued events run before counting, so that a warning delivered late would be seen.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count("de_DE.json", QVLog::Warning), 1);
    EXPECT_EQ(log.count("fr_FR.json"), 0);
    // Text by text: what the table holds shows, what it lacks is English.
    EXPECT_EQ(LocalizedStrings::kcap_OK("fr_FR"), "D'accord");
    EXPECT_EQ(LocalizedStrings::kcap_Cancel("fr_FR"), "Cancel");
    EXPECT_EQ(LocalizedStrings::kcap_send("fr_FR"), "Send");
}
