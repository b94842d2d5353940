#include "updater/VudeNotesView.h"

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
    explicit PlainNotesView(QWidget* parent) : NotesView(parent), mBrowser(new QTextBrowser(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(mBrowser);
        mBrowser->setOpenLinks(false);
        mBrowser->setOpenExternalLinks(false);
        // Nothing but the page itself: no images or style sheets are fetched.
        mBrowser->setSearchPaths({});
        connect(mBrowser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
            if (CancelLoad)
                CancelLoad(url);
        });
    }
    void LoadHTML(const QString& html) override
    {
        if (CancelLoad && CancelLoad(QUrl(QStringLiteral("about:blank"))))
            return;
        mBrowser->setHtml(html);
    }

private:
    QTextBrowser* mBrowser;
};

#ifdef VOREL_HAVE_WEBENGINE

// The page a new-window link would open in: it never loads, it hands the
// address to the browser and goes away.
class NewWindowPage : public QWebEnginePage {
public:
    NewWindowPage(NotesView* view, QObject* parent) : QWebEnginePage(parent), mView(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (mView)
            mView->NewWindowLink(url);
        deleteLater();
        return false;
    }

private:
    QPointer<NotesView> mView;
};

class NotesPage : public QWebEnginePage {
public:
    NotesPage(NotesView* view, QObject* parent) : QWebEnginePage(parent), mView(view)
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
        return !(mView && mView->CancelLoad && mView->CancelLoad(url));
    }
    QWebEnginePage* createWindow(WebWindowType) override { return new NewWindowPage(mView, this); }

private:
    NotesView* mView;
};

class WebNotesView : public NotesView {
public:
    explicit WebNotesView(QWidget* parent) : NotesView(parent), mView(new QWebEngineView(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(mView);
        mView->setPage(new NotesPage(this, mView));
        mView->setContextMenuPolicy(Qt::NoContextMenu);
    }
    void LoadHTML(const QString& html) override { mView->setHtml(html); }

private:
    QWebEngineView* mView;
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
