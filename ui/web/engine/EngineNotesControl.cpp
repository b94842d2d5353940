/*
 * Shows given HTML in a web view with scripts, plug-ins and local storage turned off. A main-frame
 * navigation is offered to the CancelLoad hook, which can stop it. A link that wants a new window
 * gets a throwaway page that hands its address to NewWindowLink. Both hooks may be unset and are
 * looked up at each navigation.
 */
#include "ui/web/engine/EngineNotesControl.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineSettings>

namespace {

// The page a new-window link would open in: it never loads, it passes the
// address on and goes away.
class NewWindowPage : public QWebEnginePage {
public:
    NewWindowPage(EngineNotesControl* control, QObject* parent) : QWebEnginePage(parent), mControl(control) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (mControl && mControl->NewWindowLink)
            mControl->NewWindowLink(url);
        // Deferred, because the engine is still inside a call on this page; a plain delete would
        // pull the object from under it.
        deleteLater();
        return false;
    }

private:
    QPointer<EngineNotesControl> mControl;
};

class NotesPage : public QWebEnginePage {
public:
    NotesPage(EngineNotesControl* control, QObject* parent) : QWebEnginePage(parent), mControl(control)
    {
        QWebEngineSettings* s = settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (!isMainFrame)
            return false;
        // Without a CancelLoad hook every main-frame navigation goes ahead.
        return !(mControl->CancelLoad && mControl->CancelLoad(url));
    }
    QWebEnginePage* createWindow(WebWindowType) override { return new NewWindowPage(mControl, this); }

private:
    EngineNotesControl* mControl;
};

} // namespace

EngineNotesControl::EngineNotesControl(QWidget* parent) : QWebEngineView(parent)
{
    setPage(new NotesPage(this, this));
    setContextMenuPolicy(Qt::NoContextMenu);
}

void EngineNotesControl::LoadHTML(const QString& html)
{
    setHtml(html);
}
