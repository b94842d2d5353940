#include "ui/mainwindow/MainWindowTestSeam.h"

#include "ui/mainwindow/MainWindow.h"

void MainWindowTestSeam::ResetRunState()
{
    MainWindow::sMenusLocalized = false;
}

void MainWindowTestSeam::SetSelectedMenuButton(qint64 row)
{
    w.mSelectedMenuButton = row;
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

const HiDPIPicture& MainWindowTestSeam::HomeIcon() const
{
    return w.homeIcon;
}
