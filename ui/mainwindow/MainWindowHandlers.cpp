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

bool MainWindow::_menuDecryptDB_Action()
{
    return mLibrary->_menuDecryptDB_Action();
}
bool MainWindow::_menuEncrypt_Action()
{
    return mLibrary->_menuEncrypt_Action();
}

