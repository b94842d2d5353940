#pragma once
// A real main window in a private data folder, offscreen, with its timers on
// a manual clock and the message windows, folder openings and last-resort
// reports written down instead of shown.
#include "LogCapture.h"
#include "ui/mainwindow/ClosingSequence.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/device/DeviceConnection.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/transfer/ProgramTransfer.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "TempDataDir.h"

#include <QStringList>

#include <functional>
#include <optional>

#include <memory>

namespace vtest {

struct Shown {
    QString title, message;
    // Only for the messages only the user closes: whether it was one, and
    // its OK button.
    bool lasting = false;
    std::function<void()> confirm;
};

class MainWindowFixture {
public:
    MainWindowFixture();
    ~MainWindowFixture();

    // Builds the window (its opening runs) and shows it.
    MainWindow& open();
    // Builds the window, offline, and neither shows it nor lets the event
    // loop turn: what its opening deferred has not run yet.
    MainWindow& build();
    // Closes and deletes the window; the data folder stays.
    void close();
    // Sets the content area (below the menu bar) to w × h.
    void setContentSize(int w, int h);
    // Lets the resize's quiet time pass.
    void finishResize();

    // Called with the window's services before the window is built.
    std::function<void(MainWindowServices&)> configure;

    TempDataDir data;
    ManualClock clock;
    LogCapture logs;
    std::unique_ptr<MainWindow> window;
    QList<Shown> messages;
    QList<QUrl> opened;
    int unhandled = 0;
    QStringList unexpectedQuestions; // asked while no test answerer was installed

    // What the sidebar and the closing asked of the application and the system.
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QStringList viewerLoads;
    QList<bool> informs;
    std::optional<int> updateStage;
    int releases = 0;
    int quits = 0;
};

} // namespace vtest
