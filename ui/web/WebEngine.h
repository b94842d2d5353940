#pragma once
// The web engine behind plain interfaces. Everything that needs Qt WebEngine
// (the main window's web-view control, the update window's notes view) lives
// in a module of its own, installed beside the program's other libraries and
// loaded the first time a web page is shown: starting the program loads no
// web engine, no GL stack, and pays none of their relocations.
//
// The interfaces carry no Qt meta-object of their own, so the module and the
// program share nothing but this header; notifications are std::function
// members the holder fills in. Main thread only.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtPlugin>

#include <functional>

class QAction;
class QMenu;
class QMouseEvent;
class QWidget;

// The control that shows the service's pages (the web view's child "WKWebView").
class WebViewControl {
public:
    // The system's code of a cancelled load, which the engine's aborted loads
    // are reported with.
    static constexpr int kCancelledLoad = -999;

    virtual ~WebViewControl() = default;

    // The control's widget (the same object; it belongs to its parent widget).
    virtual QWidget* Widget() = 0;

    // Makes the page (and with it the engine) on first use and raises Opened once.
    virtual void Open() = 0;
    virtual bool IsOpen() const = 0;
    // Loads an absolute address (the caller checks it).
    virtual void LoadURL(const QUrl& url) = 0;
    // The current address ("" before the first load).
    virtual QString URL() const = 0;
    virtual void reloadFromOrigin() = 0;
    virtual void stopLoading() = 0;

    // The page's magnification, 1 = natural size. Any value is kept; the
    // engine gets it within its own range (0.25 to 5). A zoom made in the
    // page itself wins over the value given last.
    virtual double magnification() const = 0;
    virtual void setMagnification(double value) = 0;

    // The answer to the running file request (runOpenPanelWithParameters):
    // the files to hand to the page. Not called: the request ends without a file.
    virtual void runOpenPanelWithParametersCompleted(const QList<QUrl>& files) = 0;

    // A PEM file of authorities that vouch for servers beside the system's
    // (the web-service client's extra CA file), set before the first Open();
    // "" for none. A server whose certificate chain verifies to one of them,
    // for the page's host, is trusted; no other certificate error is passed over.
    QString ExtraAuthoritiesFile;

    // Notifications.
    std::function<void()> Opened;
    std::function<void(const QString& title, const QString& previousTitle)> TitleChanged;
    // progress 0…1, and the engine's whole percentage.
    std::function<void(double progress, int percent)> EstimatedProgressChanged;
    // A navigation failed: the system error's code and description and the
    // address of the navigation's request.
    std::function<void(int code, const QString& description, const QString& address)> NavigationFailed;
    // Notifications that answer a Boolean.
    std::function<bool(QMenu* base, int x, int y)> ConstructContextualMenu;
    std::function<bool(QAction* item)> ContextualMenuItemSelected;
    // A press on the page; the answer is taken and the press still goes to the page.
    std::function<bool(const QMouseEvent& event)> MouseDown;
    // A page's upload field asks for files.
    std::function<void()> runOpenPanelWithParameters;

    // Chromium flags with every remote-debugging switch removed.
    static QByteArray WithoutRemoteDebugging(const QByteArray& flags)
    {
        QList<QByteArray> kept;
        for (const QByteArray& flag : flags.split(' ')) {
            if (!flag.isEmpty() && !flag.startsWith("--remote-debugging"))
                kept.append(flag);
        }
        return kept.join(' ');
    }
};

// The release-notes page of the update window: it shows the HTML it is given
// and loads nothing else. Scripts, plug-ins, local storage and access to
// files are off; there is no context menu.
class WebNotesControl {
public:
    virtual ~WebNotesControl() = default;
    virtual QWidget* Widget() = 0;
    virtual void LoadHTML(const QString& html) = 0;

    // Asked for every main-frame navigation (the first one is the page
    // itself); true cancels it. Sub-frames never load.
    std::function<bool(const QUrl& url)> CancelLoad;
    // A link meant for a new window: it loads nowhere, the address is passed on.
    std::function<void(const QUrl& url)> NewWindowLink;
};

// The module's entry: it makes the controls.
class WebEngineModule {
public:
    virtual ~WebEngineModule() = default;
    virtual WebViewControl* MakeViewControl(QWidget* parent) = 0;
    virtual WebNotesControl* MakeNotesControl(QWidget* parent) = 0;

    // The module, loaded on the first call; nullptr when it cannot be
    // loaded or the engine cannot start in this process (LoadError() says
    // why; the failure is logged once and told to the user once).
    static WebEngineModule* Instance();
    // Chromium ends the whole process when it starts as root with its
    // sandbox on, so the engine is not started then. The sandbox is off when
    // QTWEBENGINE_DISABLE_SANDBOX is set (to anything) or --no-sandbox is
    // among the engine's switches: QTWEBENGINE_CHROMIUM_FLAGS and the
    // program's arguments. The program never switches it off itself.
    static bool SandboxRefusesStart(bool runningAsRoot, bool disableVariableSet, const QByteArray& chromiumFlags,
                                    const QStringList& arguments);
    static QString LoadError();
    // True once the module is in the process.
    static bool IsLoaded();
    // The module's file name (searched in ProgramModules::SearchFolders()).
    static QString FileName();
};

#define VorelWebEngineModule_iid "com.morv.kivVorel.WebEngineModule/1"
Q_DECLARE_INTERFACE(WebEngineModule, VorelWebEngineModule_iid)
