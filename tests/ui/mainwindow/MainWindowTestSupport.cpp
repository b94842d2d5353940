#include "MainWindowTestSupport.h"

#include "AppProperties.h"
#include "LibraryDatabase.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QMenuBar>

namespace vtest {

MainWindowFixture::MainWindowFixture()
{
    AppProperties::Reset();
    LibraryDatabase::ResetRunStateForTesting();
    MainWindow::ResetRunStateForTesting();
}

MainWindowFixture::~MainWindowFixture()
{
    close();
    AppProperties::Reset();
}

MainWindow& MainWindowFixture::open()
{
    MainWindowServices services;
    services.ShowMessage = [this](const QString& title, const QString& message, QWidget*) {
        messages.append({title, message});
    };
    services.OpenUrl = [this](const QUrl& url) {
        opened << url;
        return true;
    };
    services.ReportUnhandledException = [this] { ++unhandled; };
    if (configure)
        configure(services);
    window = std::make_unique<MainWindow>(services, clock);
    window->show();
    QApplication::setActiveWindow(window.get());
    QCoreApplication::processEvents();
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
