#pragma once
// What the small windows (preferences, device information, feedback) are
// given of the main window: its device object, its web-service client, the
// sending of a report with a log file, and a few calls back into it. The windows reach the main
// window only through this. Main thread.
#include "service/OrderedJson.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class kivVorel;
class kivQuentaAPI;

struct SmallWindowHost {
    // The window the small windows are placed over (ShowWithin).
    QPointer<QWidget> MainWindow;
    // The device object (MainWindow.Vorel); may be null without a device layer.
    kivVorel* Vorel = nullptr;
    // The web-service client (MainWindow.QuentaAPI).
    kivQuentaAPI* QuentaAPI = nullptr;
    // Sends the feedback report with the log file at path: the main
    // window reads the file into the report and hands it to the client
    // (MainWindow.SendReportWithLog). Throws when the file cannot be read.
    std::function<void(const QString& path, OrderedJson report)> SendReportWithLog;

    // MainWindow.OfflineMode.
    std::function<bool()> OfflineMode;
    std::function<void(bool)> SetOfflineMode;
    // Rebuilds the library views (MainWindow.RefreshLibrary).
    std::function<void()> RefreshLibrary;
    // Shows a message with an OK button within parent and returns at once.
    // Unset: a VorelMessage notice.
    std::function<void(const QString& title, const QString& message, QWidget* parent)> ShowMessage;

    // Whether the device worker runs and the device is identified.
    bool DeviceIdentified() const;
    // The firmware version text read as a number is 2.14 or more (the
    // brightness register and the battery gauge need it); an empty or
    // unreadable version counts as below.
    static bool FirmwareSupportsBrightness(const QString& version);
    void Message(const QString& title, const QString& message, QWidget* parent) const;
};
