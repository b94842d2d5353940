#pragma once
// The real main window offscreen on a fresh library, its web-service client
// pointed at the fake service, its questions answered through the modal
// seam, its notices and log lines written down.
#include "appbase/AppKeys.h"
#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "library/LibraryDatabase.h"
#include "LogCapture.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "ui/library/InfoControl.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/dialogs/VorelProgress.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "library/SQLConnection.h"
#include "TempDataDir.h"
#include "WaitUntil.h"
#include "service/kivQuentaAPI.h"

#include <gtest/gtest.h>

#include <memory>

namespace vtest {

struct Notice {
    QString title, message;
    // Whether only the user closes it.
    bool lasting = false;
};

class ServiceFlows : public ::testing::Test {
protected:
    static inline const QByteArray kSecret = "window-secret";

    void SetUp() override
    {
        newRun();
        ASSERT_TRUE(fake.start());
        openWindow();
    }
    // The window of the next run on the same data folder: the preferences are
    // read again from their file, the library's run state starts afresh.
    void restart()
    {
        window.reset();
        newRun();
        openWindow();
    }
    static void newRun()
    {
        AppProperties::Reset();
        LibraryDatabase::ResetRunStateForTesting();
        MainWindowTestSeam::ResetRunState();
        AppProperties::SetUserLocale(QStringLiteral("en_US"));
    }
    void openWindow()
    {
        MainWindowServices services;
        services.ShowMessage = [this](const QString& title, const QString& message, QWidget*) {
            notices.push_back({title, message, false});
        };
        services.ShowLastingMessage = [this](const QString& title, const QString& message, QWidget*,
                                             std::function<void()>) { notices.push_back({title, message, true}); };
        services.InformOnUpdateResult = [this] { return inform; };
        services.KeyboardModifiers = [this] { return modifiers; };
        window = std::make_unique<MainWindow>(std::move(services));
        // The opening's library build asks nothing of the service here.
        window->Controls().QuentaAPI->removeAll();
        window->Service()->SetOfflineMode(true);
        kivQuentaAPI* api = window->Controls().QuentaAPI;
        api->HostURL = fake.baseUrl();
        api->setExtraCaFile(fake.caFile());
        api->SetSharedSecretSource([] { return SecureText(kSecret); });
        ASSERT_NE(db(), nullptr);
        // The opening's own notices (the disclaimer) are not the tests' business.
        settle();
        window->Service()->SetOfflineMode(false);
        notices.clear();
    }
    void TearDown() override
    {
        VorelMessage::SetTestAnswerer({});
        window.reset();
        AppProperties::Reset();
    }

    SQLConnection* db() const { return window->SQLDB(); }
    kivQuentaAPI* api() const { return window->Controls().QuentaAPI; }
    qint64 count(const QString& sql) const { return db()->SQLSelect(sql).toLongLong(); }
    QString pref(const QString& key) const
    {
        return AppProperties::Prefs().HasKey(key) ? AppProperties::Prefs().GetValue(key).toString()
                                                  : QStringLiteral("<none>");
    }
    // Waits until the fake has received n requests of an action, then lets
    // the client's deferred events run.
    bool received(const QString& action, int n = 1)
    {
        const bool ok = waitUntil([&] { return fake.requests(action).size() >= n; });
        settle();
        return ok;
    }
    // Lets answers in flight arrive and their deferred events run.
    void settle()
    {
        waitUntil([&] { return api()->runningTransfers() == 0; });
        // A delivered library is parsed, then stored, on workers; the
        // opening's library is read on a worker too.
        waitUntil([&] {
            QCoreApplication::processEvents();
            const MainWindowTestSeam seam(*window);
            return !api()->AnswersBeingParsed() && !window->Controls().Library->ImportsPending() &&
                   seam.IconsRendered() && seam.LibraryBuilt();
        });
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    static QByteArray contentKey() { return AppKeys::AESDecryptKey().text(); }
    static QByteArray contentIV() { return AppKeys::AESDecryptIV().text(); }

    TempDataDir temp;
    LogCapture logs;
    quentafake::QuentaFake fake{{kSecret, "updater", "update-pass", false, 0}};
    std::unique_ptr<MainWindow> window;
    std::vector<Notice> notices;
    bool inform = false;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

} // namespace vtest
