#pragma once
// The updater against the fake service: a checker on a preferences file in a
// temporary data folder, the real web-service client, and the questions and
// windows of the checker written down instead of shown.
#include "appbase/AppKeys.h"
#include "updater/HTTPSocketAsync.h"
#include "LogCapture.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "QuentaFakeDefaults.h"
#include "TempDataDir.h"
#include "updater/UpdateChecker.h"
#include "UpdaterAppFake.h"
#include "WaitUntil.h"
#include "service/kivQuentaAPI.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace vtest {

inline QByteArray devSigningKey()
{
    return QByteArray::fromBase64(QUENTA_FAKE_UPDATE_SIGNING_KEY_B64);
}

inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest()
    {
        EXPECT_TRUE(fake.start());
        QDir().mkpath(temp.appDataPath());
        fake.setUpdateSigningKey(devSigningKey());
        Vude::HTTPSocketAsync::SetExtraCaFile(fake.caFile());
        api.HostURL = fake.baseUrl();
        api.setExtraCaFile(fake.caFile());
        api.UpdateInformationURL = fake.baseUrl() + quentafake::QuentaFake::kUpdateInformationPath;
        makeChecker();
        QObject::connect(&api, &CurlServerComm::Error,
                         [this](const CurlServerTransferPtr&, const RuntimeException& e) { clientErrors << e.message(); });
    }

    // A new checker on the same preferences file (a restart), set up as the
    // application sets its own up. The offers are written down instead of
    // opening the update window; the window's tests open it through the
    // same set-up.
    void makeChecker()
    {
        api.SetUpdateCheckLink(nullptr);
        checker.reset();
        checker = std::make_unique<Vude::UpdateChecker>(temp.appDataPath(), "Vude_Preferences");
        app.client = [this](bool informAgain) { api.CheckForUpdate(informAgain); };
        app.configure(*checker);
        checker->Environment.ChooseUpdate = [this](Vude::UpdateChecker&, const QList<Vude::UpdateInformationPtr>& entries) {
            offered << entries;
        };
        QObject::connect(checker.get(), &AppUpdateChecker::ExecuteAsyncComplete, [this] { ++completions; });
        link = std::make_shared<Vude::CheckerLink>(
            *checker, Vude::CheckerLink::Keys{[this] { return publicKey; }, [] { return QString("updater"); },
                                              [] { return QString("update-pass"); }, [this](bool i) { inform = i; }});
        api.SetUpdateCheckLink(link);
    }

    // One check through the client; waits for its end (completion, client
    // error or a reported exception).
    void check(bool informUser)
    {
        const int before = completions + int(clientErrors.size()) + int(reported.size());
        api.CheckForUpdate(informUser);
        EXPECT_TRUE(waitUntil([&] { return completions + clientErrors.size() + reported.size() > before; }));
        settle();
    }

    TempDataDir temp;
    LogCapture logs;
    quentafake::QuentaFake fake{{"test-secret", "updater", "update-pass", false, 0}};
    kivQuentaAPI api;
    UpdaterApp app;
    std::unique_ptr<Vude::UpdateChecker> checker;
    std::shared_ptr<Vude::CheckerLink> link;
    QString publicKey = QString::fromUtf8(AppKeys::UpdaterRSAKey());
    // The application's flag, questions and notices (kept by app).
    bool& inform = app.inform;
    QStringList& questions = app.questions;
    QStringList& answers = app.answers;
    QStringList& messages = app.messages;
    QStringList& reported = app.reported;
    int& menuRestored = app.menuRestored;
    QStringList clientErrors;
    QList<QList<Vude::UpdateInformationPtr>> offered;
    int completions = 0;
};

// One manifest entry with this build's record.
inline QByteArray entry(const QString& version, const QString& extra = QString())
{
    return QStringLiteral(R"({"AppName":"kivVorel","Version":"%1",%2"LinuxBinary64bit":{"URL":"https://x/k.zip","Hash":"AB","ExecutableName":"kivVorel"}})")
        .arg(version, extra)
        .toUtf8();
}

} // namespace vtest
