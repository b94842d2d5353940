#pragma once
// The web-view control the program's web view drives: a QWebEngineView with a
// page of our own, offering the operations and notifications the container
// relies on (load, address, reload from origin, stop, magnification, the
// answer to a page's file request; title, progress, failed navigation, mouse
// down, context menu, file request).
//
// The page, and with it the web engine, is made on the first operation that
// needs it (normally the first load), so building a window that holds the
// control starts no engine and loads nothing.
#include <QList>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>

class QAction;
class QMenu;
class QMouseEvent;

// The page: it opens no further windows and answers file requests through
// its control.
class WebViewPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit WebViewPage(QObject* parent = nullptr);

    // Asked for the files of an upload field; returns the chosen paths.
    std::function<QStringList(FileSelectionMode mode)> FilesRequested;

signals:
    // A page asked for a new window (a script, a link with a target) and got none.
    void NewWindowDropped(QWebEnginePage::WebWindowType type);

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;
};

class WebViewControl : public QWebEngineView {
    Q_OBJECT
public:
    // The system's code of a cancelled load, which the engine's aborted loads
    // are reported with.
    static constexpr int kCancelledLoad = -999;

    explicit WebViewControl(QWidget* parent = nullptr);

    // Makes the page on first use and raises Opened once.
    void Open();
    bool IsOpen() const { return mPage != nullptr; }
    WebViewPage* Page() const { return mPage; }

    // Loads an address; text that is no absolute address raises an
    // InvalidArgumentException.
    void LoadURL(const QString& address);
    // The current address ("" before the first load).
    QString URL() const;
    void reloadFromOrigin();
    void stopLoading();

    // The page's magnification, 1 = natural size. Any value is kept; the
    // engine gets it within its own range (0.25 to 5). The centre is where
    // the caller wants the zoom to stay; the engine zooms from the top left.
    double magnification() const;
    void setMagnification(double value);
    void setMagnification(double value, double centreX, double centreY);

    // The answer to the running file request (FilesRequested): the files to
    // hand to the page. Not called: the request ends without a file.
    void runOpenPanelWithParametersCompleted(const QList<QUrl>& files);

    // Notifications that answer a Boolean.
    std::function<bool(QMenu* base, int x, int y)> ConstructContextualMenu;
    std::function<bool(QAction* item)> ContextualMenuItemSelected;
    // A press on the page; the answer is taken and the press still goes to the page.
    std::function<bool(const QMouseEvent& event)> MouseDown;
    // A page's upload field asks for files (mode: one, several, a folder).
    std::function<void(QWebEnginePage::FileSelectionMode mode)> runOpenPanelWithParameters;

    // Chromium flags with every remote-debugging switch removed.
    static QByteArray WithoutRemoteDebugging(const QByteArray& flags);

signals:
    void Opened();
    void TitleChanged(const QString& title, const QString& previousTitle);
    // progress 0…1, and the engine's whole percentage.
    void EstimatedProgressChanged(double progress, int percent);
    // A navigation failed: the system error's code and description and the
    // address of the navigation's request.
    void NavigationFailed(int code, const QString& description, const QString& address);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyMagnification();
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    QStringList onFilesRequested(QWebEnginePage::FileSelectionMode mode);

    WebViewPage* mPage = nullptr;
    QString mTitle;
    double mMagnification = 1.0;
    double mGivenZoom = 1.0;         // what the engine was last given
    QList<QUrl> mChosen;
};
