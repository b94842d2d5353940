#pragma once
// What the main window needs of the application and the system, and the one
// way the application makes its main window. The application includes this,
// not the window's own header.
#include "core/AppMainWindow.h"

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QVWebView;
class QWidget;
class UpdateCheckLink;
struct FirstFramePictures;

// What the window needs of the application and the system. Every entry has
// a working default; the application and tests replace single entries.
struct MainWindowServices {
    // A message window over parent with its one OK button; not modal, the
    // caller does not wait.
    std::function<void(const QString& title, const QString& message, QWidget* parent)> ShowMessage;
    // A message window over parent that only the user closes, with its OK
    // button or key (the disclaimer, the library's notices): the program's
    // closings of messages leave it open. confirmed, when given, runs then.
    std::function<void(const QString& title, const QString& message, QWidget* parent,
                       std::function<void()> confirmed)>
        ShowLastingMessage;
    // Opens a folder or page in the system's viewer; false when it could not.
    std::function<bool(const QUrl& url)> OpenUrl;
    // The library's database key (the text after the key prefix).
    std::function<QByteArray()> DatabaseKey;
    // The application's last-resort report of the exception being handled
    // (called inside a catch block).
    std::function<void()> ReportUnhandledException;
    // The call stack of an exception's throw point, innermost frame first.
    std::function<QStringList(const std::exception& error)> StackOf;
    // Whether a request the user started awaits its outcome (the
    // application's flag); default false.
    std::function<bool()> InformOnUpdateResult;
    // The keyboard's modifier keys at this moment.
    std::function<Qt::KeyboardModifiers()> KeyboardModifiers;
    // The open-file dialog over parent for files of a MIME type: the chosen
    // file, "" when the user cancelled.
    std::function<QString(QWidget* parent, const QString& mimeType)> ChooseFile;

    // ---- sidebar and closing
    // Sets the application's flag that the outcome of the request the user
    // just started is shown to the user.
    std::function<void(bool inform)> SetInformOnUpdateResult;
    // Loads a page into the window's embedded web view.
    std::function<void(QVWebView* viewer, const QString& url)> LoadInViewer;
    // The stage of the open update window; none while no update window is
    // open (or the application has no updater).
    std::function<std::optional<int>()> UpdateWindowStage;
    // Releases the application's prepared update installation; a prepared
    // update then starts its installation script.
    std::function<void()> ReleasePreparedUpdate;
    // Asks the application to quit; the quit closes the main window again
    // (Event_CancelClosing with appQuitting true).
    std::function<void()> QuitApplication;

    // ---- library view
    // The application's update checker as the web-service client reaches it;
    // without one the library build queues no update check.
    std::shared_ptr<UpdateCheckLink> UpdateCheck;

    // ---- first frame
    // The pictures of the window's first frame, being read since the
    // application object was made (ReadFirstFramePicturesAhead); without
    // them the window begins reading them itself when it is made.
    std::shared_ptr<FirstFramePictures> PicturesAhead;
};

// Begins reading the pictures of the main window's first frame on a thread
// of their own, for the appearance of this moment, so that a window made
// later finds them read. Needs the application object.
std::shared_ptr<FirstFramePictures> ReadFirstFramePicturesAhead();

// Builds the main window with its controls and runs its opening.
std::unique_ptr<AppMainWindow> OpenMainWindow(MainWindowServices services);
