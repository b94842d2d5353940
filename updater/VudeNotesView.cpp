#include "VudeNotesView.h"

#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

#ifdef VOREL_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

namespace Vude {

void NotesView::NewWindowLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if ((scheme == u"http" || scheme == u"https") && url.isValid() && !url.host().isEmpty() && OpenInBrowser)
        OpenInBrowser(url);
}

namespace {

class PlainNotesView : public NotesView {
public:
    explicit PlainNotesView(QWidget* parent) : NotesView(parent), m_browser(new QTextBrowser(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_browser);
        m_browser->setOpenLinks(false);
        m_browser->setOpenExternalLinks(false);
        // Nothing but the page itself: no images or style sheets are fetched.
        m_browser->setSearchPaths({});
        connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
            if (CancelLoad)
                CancelLoad(url);
        });
    }
    void LoadHTML(const QString& html) override
    {
        if (CancelLoad && CancelLoad(QUrl(QStringLiteral("about:blank"))))
            return;
        m_browser->setHtml(html);
    }

private:
    QTextBrowser* m_browser;
};

#ifdef VOREL_HAVE_WEBENGINE

// The page a new-window link would open in: it never loads, it hands the
// address to the browser and goes away.
class NewWindowPage : public QWebEnginePage {
public:
    NewWindowPage(NotesView* view, QObject* parent) : QWebEnginePage(parent), m_view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (m_view)
            m_view->NewWindowLink(url);
        deleteLater();
        return false;
    }

private:
    QPointer<NotesView> m_view;
};

class NotesPage : public QWebEnginePage {
public:
    NotesPage(NotesView* view, QObject* parent) : QWebEnginePage(parent), m_view(view)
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
        return !(m_view && m_view->CancelLoad && m_view->CancelLoad(url));
    }
    QWebEnginePage* createWindow(WebWindowType) override { return new NewWindowPage(m_view, this); }

private:
    NotesView* m_view;
};

class WebNotesView : public NotesView {
public:
    explicit WebNotesView(QWidget* parent) : NotesView(parent), m_view(new QWebEngineView(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
        m_view->setPage(new NotesPage(this, m_view));
        m_view->setContextMenuPolicy(Qt::NoContextMenu);
    }
    void LoadHTML(const QString& html) override { m_view->setHtml(html); }

private:
    QWebEngineView* m_view;
};

#endif

} // namespace

NotesView* NotesView::MakePlain(QWidget* parent)
{
    return new PlainNotesView(parent);
}

NotesView* NotesView::Make(QWidget* parent)
{
#ifdef VOREL_HAVE_WEBENGINE
    return new WebNotesView(parent);
#else
    return new PlainNotesView(parent);
#endif
}

} // namespace Vude
