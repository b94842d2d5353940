#pragma once
// The web-service road without a window: a real client pointed at the fake
// service, a real library on a fresh data folder, an unconnected device, the
// road's object over a bare widget, and everything it asks of the window
// written down.
#include "RoadTestSupport.h"

#include "appbase/AppKeys.h"
#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "core/Result.h"
#include "device/protocol/kivVorel.h"
#include "library/CSVParser.h"
#include "library/LibraryDatabase.h"
#include "library/SQLConnection.h"
#include "LogCapture.h"
#include "service/kivQuentaAPI.h"
#include "TempDataDir.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/dialogs/VorelProgress.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "WaitUntil.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vtest {

// The newest version of the library that is live or live for beta.
inline const QString kLiveLibraryVersion =
    QStringLiteral("Select max(Version) from DBVersion where IsLive is true or isLiveForBeta is true");

// The service announces version with the sample library's programs.
inline void announceLibrary(quentafake::QuentaFake& fake, qint64 version)
{
    QList<qint64> ids;
    for (const auto& p : quentafake::QuentaFake::sampleLibrary().programs)
        ids << p.id;
    fake.setAnswer("check_program_library", quentafake::QuentaFake::libraryVersionAnswer(version, "Spring library", ids));
}

class ServiceRoad : public RoadTest {
protected:
    struct Told {
        QString title, message;
    };

    void SetUp() override
    {
        RoadTest::SetUp();
        LibraryHost libraryHost;
        libraryHost.DatabaseKey = [] { return AppKeys::DBEncrpytionKey(); };
        libraryHost.ContentKey = [] {
            return LibraryImport::ContentKey{AppKeys::AESDecryptKey().text(), AppKeys::AESDecryptIV().text()};
        };
        library = std::make_unique<LibraryDatabase>(std::move(libraryHost));
        ASSERT_TRUE(library->InitDB());
        parser.fieldseparator = ",";
        parser.fieldenclosure = "\"\"";
        events = std::make_unique<ServiceEvents>(ports());
    }
    void TearDown() override
    {
        VorelMessage::SetTestAnswerer({});
        events.reset();
        api.removeAll();
        library.reset();
        RoadTest::TearDown();
    }

    ServiceEvents::Ports ports()
    {
        ServiceEvents::Ports p;
        p.Client = &api;
        p.Device = &device;
        p.Library = library.get();
        p.LogReader = &parser;
        p.DialogParent = &host;
        p.ShowLibraryDescription = [this](const QString& text) { descriptions << text; };
        p.ShowNews = [this](const QList<vorelNews>& items) {
            news.clear();
            for (const vorelNews& n : items)
                news << n.NewsText;
        };
        p.Notify = [this](NotificationProvider::NotificationType, const QString& title, const QString& message) {
            notifications.push_back({title, message});
        };
        p.ProgressWindow = progressWindow();
        p.ClosingWaitsForTransfers = [this] { return closingWaits; };
        p.InformOnUpdateResult = [this] { return inform; };
        p.KeyboardModifiers = [this] { return modifiers; };
        p.ShowLastingMessage = [this](const QString& title, const QString& message) {
            lasting.push_back({title, message});
        };
        p.RefreshLibrary = [this] { ++refreshes; };
        p.HandleError = [this](const ResultError& error, const QString& where) {
            failures << where + QStringLiteral(": ") + error.message;
        };
        p.HandleException = [this](const std::exception& error, const QString& where) {
            failures << where + QStringLiteral(": ") + QString::fromUtf8(error.what());
        };
        p.Guarded = [](const std::function<void()>& fn) { fn(); };
        return p;
    }

    SQLConnection* db() const { return library->SQLDB(); }
    qint64 count(const QString& sql) const { return db()->SQLSelect(sql).toLongLong(); }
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
        waitUntil([&] { return api.runningTransfers() == 0; });
        waitUntil([&] {
            QCoreApplication::processEvents();
            return !api.AnswersBeingParsed() && !library->ImportsPending();
        });
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    int openDialogs() const
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<VorelMessageDialog*>(w) && w->isVisible())
                ++n;
        return n;
    }
    static QByteArray contentKey() { return AppKeys::AESDecryptKey().text(); }
    static QByteArray contentIV() { return AppKeys::AESDecryptIV().text(); }

    kivVorel device;
    // Set up as the window's log parser.
    CSVParser parser;
    std::unique_ptr<LibraryDatabase> library;
    std::unique_ptr<ServiceEvents> events;

    // What the road asked of the window.
    QStringList descriptions;
    QStringList news;
    std::vector<Told> notifications;
    std::vector<Told> lasting;
    QStringList failures;
    int refreshes = 0;
    bool closingWaits = false;
    bool inform = false;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

} // namespace vtest
