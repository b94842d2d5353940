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

    // A new checker on the same preferences file (a restart).
    void makeChecker()
    {
        api.SetUpdateCheckLink(nullptr);
        checker.reset();
        checker = std::make_unique<Vude::UpdateChecker>(temp.appDataPath(), "Vude_Preferences");
        Vude::UpdaterEnvironment& env = checker->Environment;
        env.RunModal = [this](const QString& title, const QString& message, const QStringList& buttons) {
            questions << title + "|" + message + "|" + buttons.join(",");
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
        env.ShowMessage = [this](const QString& title, const QString& text) { messages << title + "|" + text; };
        env.RestoreMenuSelection = [this] { ++menuRestored; };
        env.InformOnUpdateResult = [this] { return inform; };
        env.UserLocale = [] { return QString("en_US"); };
        env.ChooseUpdate = [this](Vude::UpdateChecker&, const QList<Vude::UpdateInformationPtr>& entries) {
            offered << entries;
        };
        env.CheckForUpdate = [this](bool informAgain) { api.CheckForUpdate(informAgain); };
        env.ReportException = [this](const RuntimeException& e) { reported << e.message(); };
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
    std::unique_ptr<Vude::UpdateChecker> checker;
    std::shared_ptr<Vude::CheckerLink> link;
    QString publicKey = QString::fromUtf8(AppKeys::UpdaterRSAKey());
    bool inform = false;
    QStringList questions, answers, messages, clientErrors, reported;
    QList<QList<Vude::UpdateInformationPtr>> offered;
    int completions = 0;
    int menuRestored = 0;
};

// One manifest entry with this build's record.
inline QByteArray entry(const QString& version, const QString& extra = QString())
{
    return QStringLiteral(R"({"AppName":"kivVorel","Version":"%1",%2"LinuxBinary64bit":{"URL":"https://x/k.zip","Hash":"AB","ExecutableName":"kivVorel"}})")
        .arg(version, extra)
        .toUtf8();
}

} // namespace vtest
