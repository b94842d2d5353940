#pragma once
// The main window's web view: a container that shows the service's pages in
// its web-view control (child "WKWebView") and turns the control's
// notifications into its own events: page title, load progress, errors and
// opening, plus the page's context menu with reload and zoom items and the
// file chooser of a page's upload field.
//
// The control is made with the first load (or reload, zoom), so a window that
// holds the view starts no web engine and loads nothing before that; the
// engine's module is loaded then too (WebEngine.h).
// Main thread only.
#include "platform/RuntimeException.h"
#include "ui/web/WebEngine.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QMouseEvent;

class QVWebView : public QWidget {
    Q_OBJECT
public:
    explicit QVWebView(QWidget* parent = nullptr);
    ~QVWebView() override;

    // The title the page reported last, and the one before it (title
    // bookkeeping); both start empty.
    QString newTitle() const { return mNewTitle; }
    QString oldTitle() const { return mOldTitle; }

    // The control's current address; assigning loads it (empty text loads nothing).
    QString URL() const;
    void setURL(const QString& url);

    // Loads an address into the control; empty text loads nothing. A failure
    // (no absolute address, no web engine) is raised as Error.
    void LoadURL(const QString& url);
    // Reloads without cached content; stops the running load; sets the
    // magnification, centred on the middle of the view. Failures go to Error.
    void Reload();
    void Stop();
    void setZoom(double zoom);

    static ExceptionRef MakeExxception(qint64 number, const QString& message);

    // The web-view control; nullptr until the first load made it (or when
    // the web engine could not be loaded).
    WebViewControl* WKWebView() const { return mWKWebView; }

    // The new magnification for a zoom item's caption ("+", "++", "–", "––",
    // "100%"), std::nullopt for any other caption.
    static std::optional<double> ZoomStep(const QString& caption, double magnification);
    // The captions the context menu appends, in order.
    static QStringList ContextMenuCaptions();

    // Events that answer a Boolean (true: handled, the view adds or does nothing).
    std::function<bool(QMenu* base, int x, int y)> ConstructContextualMenu;
    std::function<bool(QAction* item)> ContextualItemSelected;

    // The open-file dialog for a page's upload field: one existing file, "" when
    // cancelled. The default is a QFileDialog.
    using FileChooser = std::function<QString(QWidget* parent, const QString& prompt)>;
    void SetFileChooser(FileChooser chooser) { mFileChooser = std::move(chooser); }
    // The window the file dialog belongs to: the program's main window, whichever
    // window holds the view. Unset, or while it finds none: the view's own
    // window.
    static void SetMainWindowLocator(std::function<QWidget*()> locator);

    // Handlers of the control's notifications.
    bool WKWebView_ConstructContextualMenu(QMenu* base, int x, int y);
    bool WKWebView_ContextualMenuItemSelected(QAction* item);
    bool WKWebView_MouseDown(const QMouseEvent& event);
    void WKWebView_runOpenPanelWithParameters();
    void WKWebView_TitleChanged(const QString& title, const QString& unused);
    void WKWebView_NavigationFailed(int code, const QString& description, const QString& address);

signals:
    void Opening();
    void NewTitle(const QString& title, const QString& previousTitle);
    void ProgressChanged(double progress);
    void Error(const ExceptionRef& error);

private:
    // The control, made on first use; throws when the engine is unavailable.
    WebViewControl* child();
    void loadAddress(const QString& url);
    void WKWebView_Opening();
    void raiseError(const ExceptionRef& error);
    template <typename Fn> void guarded(Fn&& fn);

    WebViewControl* mWKWebView = nullptr;
    QString mNewTitle;
    QString mOldTitle;
    FileChooser mFileChooser;
};
