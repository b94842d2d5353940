// The administration menu's library commands: the window hands them to the
// library connection, which does the work and reports its own errors.
#include "ui/mainwindow/MainWindow.h"

#include "ui/mainwindow/DesktopCanvas.h"
#include "library/LibraryDatabase.h"
#include "ui/controls/RoundButton.h"
#include "ui/windows/VorelPopover.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/library/VorelProgramControl.h"
#include "ui/library/DazurevoWall.h"
#include "device/protocol/kivVorel.h"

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

