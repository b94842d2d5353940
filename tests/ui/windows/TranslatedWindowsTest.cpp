// The small windows, the message and progress windows and the log window in
// the user's language, from the real translation tables.
#include "core/AppProperties.h"
#include "core/LogWindow.h"
#include "ui/log/LogWindowView.h"
#include "ui/controls/RoundButton.h"
#include "ui/windows/VorelFeedbackWin.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/windows/VorelPopover.h"
#include "ui/windows/VorelPrefsWindow.h"
#include "ui/dialogs/VorelProgress.h"
#include "WindowsTestSupport.h"
#include "translations/TranslatedShots.h"

#include <QPointer>
#include <QTreeView>

namespace {

// Every test runs once per language: it sets the user locale, builds its windows, compares some of
// their texts with the translation tables and hands each window to SaveShot for a picture. The
// locale is set after FreshState, whose constructor resets AppProperties. Windows are deleted in
// the test body while the host and the device they were opened on still live, and TearDown then
// carries out deletions that were only scheduled.
class TranslatedWindows : public ttest::TranslatedTest {
protected:
    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_P(TranslatedWindows, DeviceInformation)
{
    wtest::FreshState state;
    AppProperties::SetUserLocale(language());
    wtest::RecordingHost rec;
    wtest::SimDevice device;
    ASSERT_TRUE(device.start());
    rec.host.Vorel = device.vorel.get();
    QWidget sidebar;
    sidebar.setGeometry(50, 60, 200, 700);
    sidebar.show();
    // The QPointer turns null if the popover deletes itself, so the delete at the end cannot hit
    // it twice.
    QPointer<VorelPopover> popover = VorelPopover::OpenFromLogo(rec.host, Qt::AltModifier, &sidebar);
    ASSERT_TRUE(popover);
    // Only the beginning is compared, as the charge itself may follow the caption.
    EXPECT_TRUE(popover->VorelCharge()->ShownText().startsWith(LocalizedStrings::kcap_charge(language())));
    ttest::SaveShot(*popover, language(), "mainwindow-device");
    delete popover;
}

TEST_P(TranslatedWindows, MessageAndProgress)
{
    // The texts are passed in already translated, so nothing is compared here and the test yields
    // its three pictures. Neither dialog is run modally, which would block the test.
    wtest::FreshState state;
    AppProperties::SetUserLocale(language());
    const QString id = language();
    QWidget parent;
    parent.resize(1000, 600);
    parent.show();
    VorelMessageDialog question(LocalizedStrings::kcap_deviceOff(id), LocalizedStrings::ktxt_deviceOff(id), &parent,
                                QStringList{LocalizedStrings::kcap_Retry(id), LocalizedStrings::kcap_quit(id)}, false);
    ttest::SaveShot(question, id, "message");
    VorelMessageDialog notice(LocalizedStrings::kcap_Disclaimer(id), LocalizedStrings::ktxt_Disclaimer(id), &parent,
                              false);
    ttest::SaveShot(notice, id, "message-disclaimer");

    auto* progress = new VorelProgress(LocalizedStrings::kcap_FirmwareInstallation(id),
                                       LocalizedStrings::ktxt_DontRemoveVorel(id), &parent);
    progress->SetProgress(64, "");
    ttest::SaveShot(*progress, id, "progress");
}

TEST_P(TranslatedWindows, PreferencesAndFeedback)
{
    wtest::FreshState state;
    AppProperties::SetUserLocale(language());
    wtest::RecordingHost rec;
    VorelPrefsWindow* prefs = VorelPrefsWindow::ShowShared(rec.host);
    ASSERT_TRUE(prefs);
    // The table's function is passed instead of its text, so the helper can call it with a
    // language itself.
    expectTranslated(prefs->Title(), &LocalizedStrings::kcap_preferences);
    ttest::SaveShot(*prefs, language(), "preferences");
    // Deleted before the feedback window opens on the same host, and before rec goes out of scope.
    delete prefs;

    VorelFeedbackWin* feedback = VorelFeedbackWin::Open(rec.host);
    ASSERT_TRUE(feedback);
    expectTranslated(feedback->OKButton()->Caption(), &LocalizedStrings::kcap_send);
    ttest::SaveShot(*feedback, language(), "feedback");
    delete feedback;
}

TEST_P(TranslatedWindows, LogWindow)
{
    wtest::FreshState state;
    AppProperties::SetUserLocale(language());
    LogWindowView::Attach();
    // One entry each of success, warning and failure, so the picture shows all three kinds.
    LogWindow::Log(LocalizedStrings::ktit_connectedDB(language()), "db", "", QVLog::Success);
    LogWindow::Log(LocalizedStrings::kcap_voreldisconnected(language()), "vorel", "1234", QVLog::Warning);
    LogWindow::Log(LocalizedStrings::ktxt_serialinuse(language()), "vorel", "1234", QVLog::Failure);
    LogWindowView* window = LogWindowView::Instance();
    ASSERT_NE(window, nullptr);
    // A fixed size keeps the pictures of the languages comparable.
    window->resize(760, 300);
    QAbstractItemModel* model = window->LogList()->model();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), LocalizedStrings::kcap_Date(language()));
    ttest::SaveShot(*window, language(), "log");
    LogWindow::Reset();
    // The view maker is static and would outlive this test, so it is taken off for those that
    // follow.
    LogWindow::SetViewMaker(nullptr);
}

// Without this the TEST_P bodies above would have no language to run with; LanguageName forms the
// suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Languages, TranslatedWindows, ttest::Languages(), ttest::LanguageName);

} // namespace
