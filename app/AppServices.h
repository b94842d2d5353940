#pragma once
// What the application object needs of windows and of the system. The
// defaults are the real ones; tests replace single entries (a message box
// that only records its text, a launcher that only notes its call, ...).
#include "core/AppMainWindow.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AppUpdateChecker;
class Clock;
class QWidget;
struct AboutContents;

struct AppServices {
    // The modal message (title and text, no parent window); returns when the
    // user has dismissed it.
    std::function<void(const QString& title, const QString& message)> RunModal;
    // The modal question with one button per caption, in order; answers the
    // pressed caption, "" when none was pressed.
    std::function<QString(const QString& title, const QString& message, const QStringList& buttons)> AskModal;
    // The notice (title and text) within a window: not modal, it returns at
    // once and leaves the notices already on screen open.
    std::function<void(const QString& title, const QString& message, QWidget* parent)> ShowNotice;
    // The plain message box with one text; returns when dismissed.
    std::function<void(const QString& text)> MessageBox;
    // The open-file dialog without a file-type filter; "" when cancelled.
    std::function<QString()> OpenFile;
    // Starts a program detached, with an argument list (never a shell);
    // false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments)> StartDetached;
    // Whether a file holds a well-formed firmware image.
    std::function<bool(const QString& path)> CheckFirmwareFile;
    // Shows the About window.
    std::function<void(const AboutContents& contents)> ShowAbout;
    // Makes the main window (once, at the end of the opening).
    std::function<std::unique_ptr<AppMainWindow>()> MakeMainWindow;
    // Makes the update checker on its preferences file; throws when that file
    // cannot be read.
    std::function<std::unique_ptr<AppUpdateChecker>(const QString& folder, const QString& fileName)>
        MakeUpdateChecker;
    // The folder of the program's font files; empty: the resources' "fonts".
    QString FontsFolder;
    // The relauncher; empty: <prefix>/libexec/kivVorel/vorelRestarter.
    QString RelauncherPath;
    // The time source of closing's short wait.
    Clock* Time = nullptr;

    static AppServices Defaults();
};
