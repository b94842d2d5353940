// Handlers of the main window's controls whose work belongs to other subjects
// of the window. Each is connected already (MainWindowControls.cpp) and does
// nothing yet; the subject that fills one moves it into its own
// MainWindow<Subject>.cpp.
#include "MainWindow.h"

#include "DesktopCanvas.h"
#include "LibraryDatabase.h"
#include "RoundButton.h"
#include "VorelPopover.h"
#include "VorelHeadlessProgramControl.h"
#include "VorelProgramControl.h"
#include "DazurevoWall.h"
#include "kivVorel.h"

#include <QPainter>

// ---------------------------------------------------------------- library

void MainWindow::PackPanel1_PaintBackground(PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_PaintPackControlBackground(PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_PaintButtonBackground(PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_PaintLabelBackground(PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_ItemSelectionChanged(PackPanel*, qint64, bool) {}
void MainWindow::PackPanel1_Opening(PackPanel*) {}
void MainWindow::LibraryLabel_Paint(DesktopCanvas*, QPainter&) {}
void MainWindow::HandleProgramSelectionChange(VorelProgramControl*, const VorelProgramPtr&)
{
    // Until the library's own handling: Load follows the marks on the wall.
    qint64 marked = 0;
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i)
        if (auto* tile = qobject_cast<VorelProgramControl*>(mProgramWall->Item(i)))
            marked += tile->SelectedPrograms().size();
    mLoadButton->SetEnabled(marked >= 1 && !mVorel->isBusy());
    mLibraryLabel->update();
}
void MainWindow::ClearLibrarySelection()
{
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i)
        if (auto* tile = qobject_cast<VorelProgramControl*>(mProgramWall->Item(i)))
            tile->ClearSelection();
}
bool MainWindow::_menuDecryptDB_Action()
{
    return mLibrary->_menuDecryptDB_Action();
}
bool MainWindow::_menuEncrypt_Action()
{
    return mLibrary->_menuEncrypt_Action();
}

