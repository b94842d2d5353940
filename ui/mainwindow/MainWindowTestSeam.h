#pragma once
// The one way into the main window beyond its public face, for tests and
// benchmarks. Tests drive the window through its public handlers and observe
// it through the accessors the program itself uses; this class holds only
// what neither reaches: state that other parts of the program set (so a test
// can stand in for them) and state that no other part reads. Every member
// names what it stands for. Nothing of the program uses it.
//
// Main thread only; the seam must not outlive its window.
#include "platform/RuntimeException.h"
#include "service/CurlServerComm.h"
#include "ui/mainwindow/ClosingSequence.h"
#include "service/OrderedJson.h"

#include <QList>
#include <QString>
#include <QStringList>

class HiDPIPicture;
class MainWindow;
class QWidget;
class VorelProgress;

class MainWindowTestSeam {
public:
    explicit MainWindowTestSeam(MainWindow& window) : w(window) {}

    // A new run of the program: the menu captions are localised again at the
    // next window's first completed resize.
    static void ResetRunState();

    // ---- what other parts of the program set ---------------------------------
    // The sidebar row drawn as selected, set the way a press sets it, but to
    // any value (the painter's cases beyond the rows).
    void SetSelectedMenuButton(qint64 row);

    // ---- parts no other class reaches ---------------------------------------
    ClosingSequence::State closingState() const;
    // The open progress window, or with create a new one within the window.
    VorelProgress* GetProgWindow(bool create, const QString& title, const QString& message);
    // The embedded web view (page 1 of the page switcher).
    QWidget* Viewer() const;
    // Whether the renderer has drawn all the sidebar's icons, and the Home
    // row's normal one.
    bool IconsRendered() const;
    // The opening's (or a reload's) library load and tile build are over.
    bool LibraryBuilt() const;
    // The sidebar's background layer in use was painted ahead, on a thread.
    bool LayerPaintedAhead() const;
    const HiDPIPicture& HomeIcon() const;

private:
    MainWindow& w;
};
