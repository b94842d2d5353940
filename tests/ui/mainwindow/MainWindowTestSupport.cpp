#include "MainWindowTestSupport.h"

#include "WaitUntil.h"
#include "core/AppProperties.h"
#include "library/LibraryDatabase.h"
#include "service/kivQuentaAPI.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"

#include <QApplication>
#include <QMenuBar>
#include <gtest/gtest.h>

namespace vtest {

MainWindowFixture::MainWindowFixture()
{
    AppProperties::Reset();
    LibraryDatabase::ResetRunStateForTesting();
    MainWindowTestSeam::ResetRunState();
    // Online, the window may ask the build's service (unreachable in tests)
    // for news or updates; when such a request fails during a test, its
    // question (retry or go offline) is noted and closed unanswered instead
    // of waiting for a click. A test that expects questions installs its own
    // answerer.
    VorelMessage::SetTestAnswerer([this](VorelMessageDialog& question) {
        unexpectedQuestions << question.Message();
        return QString();
    });
}

MainWindowFixture::~MainWindowFixture()
{
    close();
    VorelMessage::SetTestAnswerer({});
    AppProperties::Reset();
}

MainWindow& MainWindowFixture::build()
{
    MainWindowServices services;
    services.ShowMessage = [this](const QString& title, const QString& message, QWidget*) {
        messages.append({title, message, false, {}});
    };
    services.ShowLastingMessage = [this](const QString& title, const QString& message, QWidget*,
                                         std::function<void()> confirmed) {
        messages.append({title, message, true, std::move(confirmed)});
    };
    services.OpenUrl = [this](const QUrl& url) {
        opened << url;
        return true;
    };
    services.ReportUnhandledException = [this] { ++unhandled; };
    services.KeyboardModifiers = [this] { return modifiers; };
    services.LoadInViewer = [this](QVWebView*, const QString& url) { viewerLoads << url; };
    services.SetInformOnUpdateResult = [this](bool inform) { informs << inform; };
    services.UpdateWindowStage = [this] { return updateStage; };
    services.ReleasePreparedUpdate = [this] { ++releases; };
    services.QuitApplication = [this] { ++quits; };
    if (configure)
        configure(services);
    window = std::make_unique<MainWindow>(services, clock);
    // The library build of the opening would ask the build's service
    // (unreachable in tests) for news and updates: it runs offline, and each
    // test starts with an idle queue.
    window->Controls().QuentaAPI->removeAll();
    window->Service()->SetOfflineMode(true);
    return *window;
}

MainWindow& MainWindowFixture::open()
{
    build();
    window->show();
    QApplication::setActiveWindow(window.get());
    // The calls deferred to the next turn (the page panel's opening) run,
    // and the opening's library build, which follows the icons' rendering
    // once the window is first exposed and reads the library on a worker,
    // happens while still offline: on a slow or loaded machine it comes
    // later than the first turn.
    clock.advance(std::chrono::milliseconds(0));
    QCoreApplication::processEvents();
    EXPECT_TRUE(vtest::waitUntil([this] {
        const MainWindowTestSeam seam(*window);
        return seam.IconsRendered() && seam.LibraryBuilt();
    }));
    window->Service()->SetOfflineMode(false);
    return *window;
}

void MainWindowFixture::close()
{
    window.reset();
    QCoreApplication::processEvents();
}

void MainWindowFixture::setContentSize(int w, int h)
{
    window->resize(w, h + window->menuBar()->height());
    QCoreApplication::processEvents();
}

void MainWindowFixture::finishResize()
{
    clock.advance(std::chrono::milliseconds(MainWindow::kResizedDelayMs));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace vtest
