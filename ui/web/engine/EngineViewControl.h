#pragma once
// The web-view control on Qt WebEngine: a QWebEngineView with a page of our
// own. Part of the web engine module; the program sees it as a WebViewControl.
//
// The page, and with it the engine, is made on the first operation that
// needs it (normally the first load), so a control that only exists starts
// no engine and loads nothing.
#include "ui/web/WebEngine.h"

#include <QWebEnginePage>
#include <QWebEngineView>

class QWebEngineLoadingInfo;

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

class EngineViewControl : public QWebEngineView, public WebViewControl {
    Q_OBJECT
public:
    explicit EngineViewControl(QWidget* parent = nullptr);

    QWidget* Widget() override { return this; }
    void Open() override;
    bool IsOpen() const override { return mPage != nullptr; }
    void LoadURL(const QUrl& url) override;
    QString URL() const override;
    void reloadFromOrigin() override;
    void stopLoading() override;
    double magnification() const override;
    void setMagnification(double value) override;
    void runOpenPanelWithParametersCompleted(const QList<QUrl>& files) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyMagnification();
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    QStringList onFilesRequested();

    WebViewPage* mPage = nullptr;
    QString mTitle;
    double mMagnification = 1.0;
    double mGivenZoom = 1.0; // what the engine was last given
    QList<QUrl> mChosen;
};
