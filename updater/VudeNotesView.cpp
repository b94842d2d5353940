/*
 * Provides two interchangeable viewers for a page of release notes, one on a plain text browser
 * and one on the web engine. Both pass load questions to the owner's CancelLoad callback, so the
 * owner decides what loads. The callbacks are public fields filled in after construction, so they
 * are looked up at the moment of use and may be empty.
 */
#include "updater/VudeNotesView.h"

#include "ui/web/WebEngine.h"

#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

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
        // setHtml puts no question of its own, so about:blank stands for the page here. An owner
        // that grants one load per page thus has its permission used up before a link can be
        // clicked.
        if (CancelLoad && CancelLoad(QUrl(QStringLiteral("about:blank"))))
            return;
        mBrowser->setHtml(html);
    }

private:
    QTextBrowser* mBrowser;
};

// The notes on the web engine (its module is loaded with the first one).
class WebNotesView : public NotesView {
public:
    WebNotesView(WebEngineModule& engine, QWidget* parent) : NotesView(parent), mControl(engine.MakeNotesControl(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(mControl->Widget());
        // The callbacks hold a guarded pointer: once the view is gone, CancelLoad answers false
        // and a link does nothing, instead of touching a deleted object.
        QPointer<NotesView> self(this);
        mControl->CancelLoad = [self](const QUrl& url) { return self && self->CancelLoad && self->CancelLoad(url); };
        mControl->NewWindowLink = [self](const QUrl& url) {
            if (self)
                self->NewWindowLink(url);
        };
    }
    void LoadHTML(const QString& html) override { mControl->LoadHTML(html); }

private:
    WebNotesControl* mControl;
};

} // namespace

NotesView* NotesView::MakePlain(QWidget* parent)
{
    return new PlainNotesView(parent);
}

NotesView* NotesView::Make(QWidget* parent)
{
    if (WebEngineModule* engine = WebEngineModule::Instance())
        return new WebNotesView(*engine, parent);
    return new PlainNotesView(parent);
}

} // namespace Vude
