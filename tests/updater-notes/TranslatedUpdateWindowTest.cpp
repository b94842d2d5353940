// The update window offering an update in German and in Chinese, with the
// real translation tables and the web notes view on a real display; its
// picture is saved under <build>/screenshots/<language>/ for review.
#include "tools/quenta-fake/FakeFiles.h"
#include "core/LocalizedStrings.h"
#include "core/ResourcePaths.h"
#include "Screenshot.h"
#include "TempDataDir.h"
#include "updater/UpdateChecker.h"
#include "UpdaterAppFake.h"
#include "updater/Vude.h"
#include "updater/VudeLocale.h"
#include "updater/VudeNotesView.h"
#include "updater/VudeUpdateWindow.h"
#include "WaitUntil.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWebEngineView>
#include <gtest/gtest.h>

namespace {

// The parameter is a locale id such as de_DE. The update window and its environment are reached
// through static functions and outlast a test body, so TearDown closes the one and resets the
// other before the next language runs.
class TranslatedUpdateWindow : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // The root comes first, so that the reload runs with it in force.
        ResourcePaths::SetRoot(QString());
        LocalizedStrings::Reload();
    }
    void TearDown() override
    {
        if (Vude::VudeUpdateWindow::IsOpen())
            Vude::VudeUpdateWindow::Instance()->Cancel();
        Vude::StartUpdate(nullptr);
        // Carries out pending deleteLater calls now, while the window's environment is still set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Vude::VudeUpdateWindow::Environment() = {};
    }
};

TEST_P(TranslatedUpdateWindow, OffersTheUpdateInTheUsersLanguage)
{
    const QString id = QString::fromLatin1(GetParam());
    vtest::TempDataDir temp;
    QDir().mkpath(temp.appDataPath());
    Vude::UpdateChecker checker(temp.appDataPath(), "Vude_Preferences");
    Vude::VudeUpdateWindow::Environment() = {};
    vtest::UpdaterApp app;
    app.locale = id;
    app.configure(checker);
    // Without a replaceable installation the checker reports NoWritePermission and opens no
    // window.
    checker.Environment.InstallationIsReplaceable = [] { return true; };
    Vude::UpdateWindowEnvironment& env = Vude::VudeUpdateWindow::Environment();
    env.StageCode = [] { return qint64(3); };
    env.MakeNotesView = [](QWidget* parent) { return Vude::NotesView::Make(parent); };
    Vude::StartUpdate(nullptr);

    // The digest only fills its field with 32 digits, an MD5's length; Install is not pressed
    // here, so no archive is checked against it.
    checker.ProcessUpdateData("[" +
                              quentafake::update::manifestEntry("1.3.2", "https://example.invalid/kivVorel-1.3.2.zip",
                                                                QString(32, QLatin1Char('0'))) +
                              "]");
    ASSERT_TRUE(Vude::VudeUpdateWindow::IsOpen());
    Vude::VudeUpdateWindow* w = Vude::VudeUpdateWindow::Instance();
    EXPECT_EQ(w->windowTitle(), VudeLocale::kWindowTitle(id));
    EXPECT_EQ(w->btnOK()->text(), VudeLocale::kInstallButton(id));
    // The check above uses the same lookup on both sides and would pass even if each language gave
    // one text; this one needs a text of its own.
    EXPECT_NE(w->btnOK()->text(), VudeLocale::kInstallButton(""));

    // The notes page in the web view, then the window as the screen shows it.
    auto* web = w->findChild<QWebEngineView*>();
    ASSERT_TRUE(web);
    bool loaded = false;
    QObject::connect(web, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    // A failed load ends the wait too, and the result is not asserted: after 10 s at most the
    // picture is taken anyway.
    vtest::waitUntil([&] { return loaded; }, 10000);
    QCoreApplication::processEvents();
    const QString folder = vtest::screenshotDir() + "/" + id;
    // Saving a pixmap does not create missing folders.
    QDir().mkpath(folder);
    const QPixmap shot = w->screen()->grabWindow(w->winId());
    EXPECT_TRUE(shot.save(folder + "/update-window.png"));
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslatedUpdateWindow, ::testing::Values("de_DE", "zh_CN"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may not hold every character, and googletest advises
                             // against underscores: de_DE becomes deDE.
                             return QString::fromLatin1(info.param).remove('_').toStdString();
                         });

} // namespace
