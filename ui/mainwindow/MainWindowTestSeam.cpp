/*
 * Reads and writes the window's own members through a held reference, caching nothing, so each
 * answer reflects the moment of the call.
 */
#include "ui/mainwindow/MainWindowTestSeam.h"

#include "ui/mainwindow/MainWindow.h"
#include "library/LibraryDatabase.h"
#include "ui/web/QVWebView.h"

void MainWindowTestSeam::ResetRunState()
{
    // The flag is static, so this reset holds for every window.
    MainWindow::sMenusLocalized = false;
}

void MainWindowTestSeam::SetSelectedMenuButton(qint64 row)
{
    w.mSelectedMenuButton = row;
}

ClosingSequence::State MainWindowTestSeam::closingState() const
{
    return w.mClosing->state();
}

VorelProgress* MainWindowTestSeam::GetProgWindow(bool create, const QString& title, const QString& message)
{
    return w.GetProgWindow(create, title, message);
}

QWidget* MainWindowTestSeam::Viewer() const
{
    return w.mViewer;
}

bool MainWindowTestSeam::IconsRendered() const
{
    return !w.homeIcon.isNull() && !w.sellanguageIcon.isNull();
}

bool MainWindowTestSeam::LibraryBuilt() const
{
    // Both must hold: a finished load with mTileBuild still set counts as not built.
    return !w.mLibrary->LoadPending() && !w.mTileBuild;
}

bool MainWindowTestSeam::LayerPaintedAhead() const
{
    return w.mLayerPaintedAhead;
}

const HiDPIPicture& MainWindowTestSeam::HomeIcon() const
{
    return w.homeIcon;
}
