/*
 * Checks the lookup of interface texts by key and locale, the filling of markers in them, the
 * language list and the place where the resources are found. The tables are JSON files below a
 * resource root that is shared by the whole process, so a guard object points the root at a
 * private folder and reloads the tables, then undoes both at the end of its scope. A lookup tries
 * the locale's own table, then another region of the same language, and last the built-in English
 * text. One test also captures the log to see how a damaged table is reported.
 */
#include "QtPrinters.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "core/ResourcePaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Ties a text function, which takes the locale identifier, to its full key in the tables and to
// its built-in English text.
struct Expected {
    QString (*constant)(const QString&);
    const char* key;
    const char* english;
};

// The included file supplies the rows of the initialiser, so it has to hold nothing but
// comma-separated entries of this shape.
const Expected kExpected[] = {
#include "ExpectedEnglishTexts.inc"
};

// Points the resources at a private folder holding the given tables.
class TranslatedResources {
public:
    // Each map key becomes a file name, so "de_DE" is written to strings/de_DE.json. An empty map
    // leaves an empty folder, which forces the built-in English.
    explicit TranslatedResources(const QMap<QString, QJsonObject>& tables)
    {
        QDir(mDir.path()).mkpath("strings");
        for (auto it = tables.begin(); it != tables.end(); ++it) {
            QFile file(mDir.filePath("strings/" + it.key() + ".json"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(it.value()).toJson());
        }
        // The root is set before the reload, so that the tables are looked for in the new folder
        // and not in the former one.
        ResourcePaths::SetRoot(mDir.path());
        LocalizedStrings::Reload();
    }
    // Lets a test add files that are not valid JSON, which the constructor cannot produce.
    QString stringsFolder() const { return mDir.filePath("strings"); }
    ~TranslatedResources()
    {
        // An empty root gives up the override. This body runs before mDir is destroyed, so the
        // folder still exists while the resources are switched away from it.
        ResourcePaths::SetRoot(QString());
        LocalizedStrings::Reload();
    }

private:
    QTemporaryDir mDir;
};

} // namespace

TEST(LocalizedStrings, EveryConstantHasItsEnglishDefault)
{
    TranslatedResources none({});
    // Pins the number of rows, so an entry lost from the included list is noticed.
    EXPECT_EQ(std::size(kExpected), 160u);
    for (const Expected& e : kExpected) {
        const QString english = QString::fromUtf8(e.english);
        // With no tables at hand, an empty, an unknown and a real but untranslated locale must
        // give the same text as en_US.
        for (const char* id : {"", "en_US", "xx_YY", "de_DE"})
            EXPECT_EQ(e.constant(id), english) << e.key << " with '" << id << "'";
    }
    EXPECT_EQ(LocalizedStrings::kcap_kivQuenta("en_US"), "quenta.example.invalid");
}

TEST(LocalizedStrings, TranslatedTableIsPickedByLocale)
{
    QJsonObject german;
    // Each translation contains its own key, so a function that looks up a neighbour's key returns
    // a visibly wrong text.
    for (const Expected& e : kExpected)
        german.insert(e.key, QStringLiteral("DE:") + e.key);
    // Replaces the entry made in the loop, which is why the check below leaves this key out and
    // tests it on its own.
    german.insert("LocalizedStrings.kcap_about", QString::fromUtf8("Über %d"));
    QJsonObject chinese{{"LocalizedStrings.kcap_OK", QString::fromUtf8("确定")}};
    TranslatedResources tables({{"de_DE", german}, {"zh_CN", chinese}});

    // Every constant looks its own key up (keys keep their capitals).
    for (const Expected& e : kExpected) {
        if (QString(e.key) != "LocalizedStrings.kcap_about") {
            EXPECT_EQ(e.constant("de_DE"), QStringLiteral("DE:") + e.key) << e.key;
        }
    }
    EXPECT_EQ(LocalizedStrings::kcap_about("de_DE"), QString::fromUtf8("Über %d"));
    // Another region, or the bare language, finds the language's table.
    EXPECT_EQ(LocalizedStrings::kcap_OK("de_AT"), "DE:LocalizedStrings.kcap_OK");
    EXPECT_EQ(LocalizedStrings::kcap_OK("de"), "DE:LocalizedStrings.kcap_OK");
    // A partial table falls back to English per key.
    EXPECT_EQ(LocalizedStrings::kcap_OK("zh_CN"), QString::fromUtf8("确定"));
    EXPECT_EQ(LocalizedStrings::kcap_Cancel("zh_CN"), "Cancel");
    // The empty identifier and unknown languages get English.
    EXPECT_EQ(LocalizedStrings::kcap_OK(""), "OK");
    EXPECT_EQ(LocalizedStrings::kcap_OK("fr_FR"), "OK");
}

TEST(LocalizedStrings, TablesAreReadWhenTheirLanguageIsAskedForAndAnUnreadableOneIsReportedOnce)
{
    // German has two sound tables, for CH and AT, and no sound one for DE. The lowest region is
    // AT, and that is the text expected for de_DE.
    TranslatedResources tables({{"de_CH", QJsonObject{{"LocalizedStrings.kcap_OK", "CH"}}},
                                {"de_AT", QJsonObject{{"LocalizedStrings.kcap_OK", "AT"}}}});
    for (const char* damaged : {"de_DE.json", "fr_FR.json"}) {
        QFile file(tables.stringsFolder() + "/" + damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
    }
    // The damaged files were added after the constructor had already reloaded, so the tables have
    // to be looked up anew.
    LocalizedStrings::Reload();
    QStringList logged;
    // The lambda keeps a reference to the local list, so the capture is taken off again at the end
    // of the test, before the list goes.
    LogWindow::SetCapture([&](const QVLog& entry) { logged << entry.TextValue; });

    EXPECT_EQ(LocalizedStrings::kcap_OK("en_US"), "OK");
    // The damaged table of the region is passed over for the language's
    // lowest other region.
    EXPECT_EQ(LocalizedStrings::kcap_OK("de_DE"), "AT");
    // The key is in neither AT nor CH, so the fallback ends at the English text.
    EXPECT_EQ(LocalizedStrings::kcap_Cancel("de_DE"), "Cancel");
    // A hyphen between language and region is accepted like the underscore.
    EXPECT_EQ(LocalizedStrings::kcap_OK("de-DE"), "AT");
    // Entries may reach the capture through posted events, so pending ones are delivered before
    // they are counted.
    QCoreApplication::sendPostedEvents();
    // Three lookups went past the damaged German table, yet one entry is expected: the failure is
    // remembered and not reported again.
    ASSERT_EQ(logged.size(), 1) << logged.join('\n').toStdString();
    EXPECT_TRUE(logged[0].startsWith("Translation table cannot be read, English is shown instead: "));
    EXPECT_TRUE(logged[0].contains("de_DE.json"));
    // French was never asked for: its damaged table was never read.
    LogWindow::SetCapture(nullptr);
}

TEST(LocalizedStrings, FillFirstFillsMarkersInOrder)
{
    TranslatedResources none({});
    // The text holds "%d" twice. The first call fills the type and the later one the place, so the
    // calls must follow the order of equal markers, while different markers can be filled in any
    // order, as the CSV text below shows.
    QString text = LocalizedStrings::ktit_exception("");
    text = LocalizedStrings::FillFirst(text, "%d", "IOException");
    text = LocalizedStrings::FillFirst(text, "%n", "100");
    text = LocalizedStrings::FillFirst(text, "%d", "MainWindow.Open");
    EXPECT_EQ(text, "An exception of type IOException with errorcode 100 has occured at MainWindow.Open.");

    text = LocalizedStrings::ktxt_CSVParseError("");
    text = LocalizedStrings::FillFirst(text, "%l", "12");
    text = LocalizedStrings::FillFirst(text, "%d", "bad quote");
    text = LocalizedStrings::FillFirst(text, "%n", "3");
    EXPECT_EQ(text, "CSV Parse Error bad quote in field 3 at line 12.");

    // A text without the marker comes back unchanged.
    EXPECT_EQ(LocalizedStrings::FillFirst(LocalizedStrings::ktxt_FirmwareUptoDate(""), "%n", "2.1"),
              "Your vorel has the latest firmware.");
    EXPECT_EQ(LocalizedStrings::FillFirst(LocalizedStrings::kcap_about(""), "%d", "kiv vorel"), "About kiv vorel");
    EXPECT_EQ(LocalizedStrings::FillFirst("%d and %d", "%d", "x"), "x and %d");
}

TEST(LocalizedStrings, LanguageMenuListsEightLanguagesInTheirOwnNames)
{
    const auto& languages = LocalizedStrings::Languages();
    ASSERT_EQ(languages.size(), 8);
    const char* ids[] = {"zh_CN", "de_DE", "en_US", "es_ES", "fr_FR", "he_IL", "it_IT", "nl_NL"};
    // The order of the list is fixed, and marksPrefix is the language part of the identifier, "de"
    // for "de_DE".
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(languages[i].identifier, ids[i]);
        EXPECT_EQ(languages[i].marksPrefix, QString(ids[i]).left(2));
    }
    EXPECT_EQ(languages[1].caption(""), "German");
}

TEST(LocalizedStrings, DefaultResourceRootIsBesideTheExecutable)
{
    ResourcePaths::SetRoot(QString());
    // A value set by the caller's environment would take the place of the default that is checked
    // next.
    qunsetenv("VOREL_RESOURCE_DIR");
    EXPECT_EQ(ResourcePaths::Root(),
              QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/kivVorel"));
    // The variable is read anew at the next call, with no reload, and the final slash is cleaned
    // away.
    qputenv("VOREL_RESOURCE_DIR", "/opt/elsewhere/");
    EXPECT_EQ(ResourcePaths::Root(), "/opt/elsewhere");
    qunsetenv("VOREL_RESOURCE_DIR");
}
