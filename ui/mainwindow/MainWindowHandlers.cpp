// Handlers of the main window's controls whose work belongs to other subjects
// of the window. Each is connected already (MainWindowControls.cpp) and does
// nothing yet; the subject that fills one moves it into its own
// MainWindow<Subject>.cpp.
#include "MainWindow.h"

#include "DesktopCanvas.h"
#include "LibraryDatabase.h"
#include "RoundButton.h"

#include <QPainter>

// ---------------------------------------------------------------- library

void MainWindow::PackPanel1_PaintBackground(standin::PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_PaintPackControlBackground(standin::PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_PaintButtonBackground(standin::PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_PaintLabelBackground(standin::PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_ItemSelectionChanged(standin::PackPanel*, qint64, bool) {}
void MainWindow::PackPanel1_Opening(standin::PackPanel*) {}
void MainWindow::LibraryLabel_Paint(DesktopCanvas*, QPainter&) {}
void MainWindow::HandleProgramSelectionChange(VorelProgramControl*, const VorelProgramPtr&)
{
    // Until the wall holds tiles no program is marked: nothing to load.
    mLoadButton->SetEnabled(false);
    mLibraryLabel->update();
}
bool MainWindow::_menuDecryptDB_Action()
{
    return mLibrary->_menuDecryptDB_Action();
}
bool MainWindow::_menuEncrypt_Action()
{
    return mLibrary->_menuEncrypt_Action();
}

// ---------------------------------------------------------------- program transfer

void MainWindow::PackPanel1_PackDefaultsToVorel(standin::PackPanel*) {}
void MainWindow::VorelProgramControl1_Opening(standin::VorelHeadlessProgramControl*) {}
void MainWindow::VorelProgramControl1_ProgSelectionChanged(standin::VorelHeadlessProgramControl*, const VorelProgramPtr&) {}
void MainWindow::VorelProgramControl1_SelectionChanged(standin::VorelHeadlessProgramControl*, qint64) {}
void MainWindow::VorelProgramControl1_ProgFavoriteChanged(standin::VorelHeadlessProgramControl*, const VorelProgramPtr&) {}
bool MainWindow::LoadButton_Pressed(RoundButton*)
{
    return false;
}
void MainWindow::LoadButton_Opening(RoundButton*)
{
    RepositionControls();
}
void MainWindow::LoadButton_PaintBackground(RoundButton*, QPainter&) {}
bool MainWindow::DeleteButton_Pressed(RoundButton*)
{
    return false;
}
void MainWindow::DeleteButton_Opening(RoundButton*) {}
void MainWindow::DeleteButton_PaintBackground(RoundButton*, QPainter&) {}
void MainWindow::Vorel_GotPrograms(kivVorel*, const QList<VorelProgramPtr>&) {}
void MainWindow::Vorel_WriteResult(kivVorel*, const QString&) {}
void MainWindow::Vorel_SendProgress(kivVorel*, double) {}
void MainWindow::Vorel_ProgramWritten(kivVorel*, const VorelProgramPtr&, qint64) {}
void MainWindow::Vorel_ClearedProgram(kivVorel*, qint64) {}
void MainWindow::Vorel_Progress(kivVorel*, const QString&, double) {}
void MainWindow::Vorel_ClearedProgramRuntimes(kivVorel*) {}

