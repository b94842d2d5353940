#pragma once
// What the tests of the window's roads share without a window: a fresh data
// folder and preferences, the log written down, a manual clock, a real
// web-service client pointed at the fake service, and a bare widget for the
// road's questions and notices to stand over.
#include "core/AppProperties.h"
#include "library/LibraryDatabase.h"
#include "LogCapture.h"
#include "platform/Clock.h"
#include "service/kivQuentaAPI.h"
#include "TempDataDir.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "ui/dialogs/VorelProgress.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace vtest {

class RoadTest : public ::testing::Test {
protected:
    static inline const QByteArray kSecret = "road-secret";

    void SetUp() override
    {
        AppProperties::Reset();
        LibraryDatabase::ResetRunStateForTesting();
        AppProperties::SetUserLocale(QStringLiteral("en_US"));
        ASSERT_TRUE(fake.start());
        api.HostURL = fake.baseUrl();
        api.setExtraCaFile(fake.caFile());
        api.SetSharedSecretSource([] { return SecureText(kSecret); });
    }
    void TearDown() override
    {
        api.removeAll();
        AppProperties::Reset();
    }
    // The window's rule for its progress window: the open one, else with
    // create a new one over the bare widget.
    std::function<VorelProgress*(bool, const QString&, const QString&)> progressWindow()
    {
        return [this](bool create, const QString& title, const QString& message) -> VorelProgress* {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* open = qobject_cast<VorelProgress*>(w); open && open->isVisible())
                    return open;
            return create ? new VorelProgress(title, message, &host, clock) : nullptr;
        };
    }

    TempDataDir temp;
    LogCapture logs;
    ManualClock clock;
    quentafake::QuentaFake fake{{kSecret, "updater", "update-pass", false, 0}};
    kivQuentaAPI api;
    QWidget host;
};

} // namespace vtest
