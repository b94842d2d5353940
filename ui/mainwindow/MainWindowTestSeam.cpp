#include "ui/mainwindow/MainWindowTestSeam.h"

#include "ui/mainwindow/MainWindow.h"
#include "library/LibraryDatabase.h"

void MainWindowTestSeam::ResetRunState()
{
    MainWindow::sMenusLocalized = false;
}

void MainWindowTestSeam::SetOfflineMode(bool offline)
{
    w.mOfflineMode = offline;
}

const OrderedJson& MainWindowTestSeam::LogJSON() const
{
    return w.LogJSON;
}

void MainWindowTestSeam::SetSelectedMenuButton(qint64 row)
{
    w.mSelectedMenuButton = row;
}

bool MainWindowTestSeam::CheckForAll() const
{
    return w.CheckForAll;
}

void MainWindowTestSeam::SetCheckForAll(bool all)
{
    w.CheckForAll = all;
}

MainWindowTestSeam::DeviceSearch MainWindowTestSeam::deviceSearch() const
{
    return {w.PossibleMacPorts, w.PossiblePorts, w.UnsuccesfulPortnames, w.LastVorelException};
}

void MainWindowTestSeam::SetPossibleMacPorts(const QStringList& ids)
{
    w.PossibleMacPorts = ids;
}

void MainWindowTestSeam::SetPossiblePorts(const QStringList& ports)
{
    w.PossiblePorts = ports;
}

QList<CurlServerTransferPtr> MainWindowTestSeam::FailedCurls() const
{
    return w.FailedCurls;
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
    return w.Viewer();
}

bool MainWindowTestSeam::IconsRendered() const
{
    return !w.homeIcon.isNull() && !w.sellanguageIcon.isNull();
}

bool MainWindowTestSeam::LibraryBuilt() const
{
    return !w.mLibrary->LoadPending() && !w.mTileBuild;
}

const HiDPIPicture& MainWindowTestSeam::HomeIcon() const
{
    return w.homeIcon;
}
