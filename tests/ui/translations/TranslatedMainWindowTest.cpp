// The main window in the user's language, from the real translation tables.
#include "core/AppProperties.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "translations/TranslatedShots.h"

#include <QMenuBar>

namespace {

using TranslatedMainWindow = ttest::TranslatedTest;

TEST_P(TranslatedMainWindow, MenusAndLibraryPage)
{
    vtest::MainWindowFixture f;
    AppProperties::SetUserLocale(language());
    MainWindow& w = f.open();
    f.setContentSize(900, 700);
    f.finishResize(); // the menus take their captions with the first completed resize
    QStringList menus;
    for (QAction* action : w.menuBar()->actions())
        menus << action->text();
    EXPECT_TRUE(menus.contains(LocalizedStrings::kcap_FileMenu(language()))) << menus.join('|').toStdString();
    ttest::SaveShot(w, language(), "mainwindow-library");
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslatedMainWindow, ttest::Languages(), ttest::LanguageName);

} // namespace
