#pragma once
// The release-notes viewer of the update window. It shows one HTML page that
// the window hands it and lets nothing else load: every navigation is put to
// CancelLoad first, and a link meant for a new window goes to OpenInBrowser
// (http and https only) instead of loading anywhere. Scripts, plug-ins and
// access to local files are off.
#include <QUrl>
#include <QWidget>

#include <functional>

namespace Vude {

class NotesView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual void LoadHTML(const QString& html) = 0;

    // True cancels the load of url.
    std::function<bool(const QUrl& url)> CancelLoad;
    // Opens an address in the user's web browser.
    std::function<void(const QUrl& url)> OpenInBrowser;

    // Hands a link meant for a new window to the browser when it is an
    // http or https address; nothing loads either way.
    void NewWindowLink(const QUrl& url);

    // The web view when the web engine's module can be loaded, else the
    // plain text view.
    static NotesView* Make(QWidget* parent);
    // A viewer of simple HTML without a web engine.
    static NotesView* MakePlain(QWidget* parent);
};

} // namespace Vude
