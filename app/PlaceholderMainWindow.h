#pragma once
// The main window until the real one is built: an empty frame with the File
// menu items whose application-level actions the application object runs.
#include "AppServices.h"

#include <QMainWindow>

class PlaceholderMainWindow : public QMainWindow, public AppMainWindow {
    Q_OBJECT
public:
    PlaceholderMainWindow();
    void Show() override { show(); }
    // The library views are not built yet: there is no library to check.
    void CheckProgramLibs(const QString& kind) override;
};
