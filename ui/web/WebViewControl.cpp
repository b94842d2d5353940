/*
 * Wraps a Qt WebEngine view whose page is made late, and translates the engine's signals into the
 * control's own notifications. Open() makes and wires the page; loading and reloading call it
 * first, while stopping, zooming and reading the address work without a page. Titles, progress and
 * failures leave as signals, whereas menus, presses and file requests go through std::function
 * members that may be empty. Zoom is held twice, as the caller's value and as the value last given
 * to the engine.
 */
#include "ui/web/WebViewControl.h"

#include "platform/RuntimeException.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWebEngineLoadingInfo>
#include <QWebEngineSettings>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kEngineAborted = -3;        // net::ERR_ABORTED
constexpr double kEngineMinZoom = 0.25;   // the engine's own zoom range
constexpr double kEngineMaxZoom = 5.0;

// Gives the engine a usable factor: 8.0 becomes 5.0 and 0.1 becomes 0.25. NaN needs the separate
// test because std::clamp would hand it back unchanged.
double engineZoom(double magnification)
{
    if (!std::isfinite(magnification))
        return 1.0;
    return std::clamp(magnification, kEngineMinZoom, kEngineMaxZoom);
}

// The engine reads its switches from the environment when it starts; none of
// them may open a debugging port.
void closeDebuggingPort()
{
    // Once per process is enough, since the environment is shared by all controls; the call has to
    // come before the first page is made.
    static bool done = false;
    if (done)
        return;
    done = true;
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.isEmpty())
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", WebViewControl::WithoutRemoteDebugging(flags));
}

// The engine names a page without a title (or one whose title has not
// arrived yet) after its address; such a name is no title of the page.
bool isAddressTitle(const QString& title, const QUrl& url)
{
    if (title.isEmpty() || url.isEmpty())
        return false;
    // With scheme https, host h and path /p, bare is "//h/p" and mid(2) is "h/p", so the title is
    // recognised with the scheme, without it, and without the slashes.
    const QString bare = url.toString(QUrl::RemoveScheme);
    return title == url.toString() || title == bare || (bare.startsWith(QLatin1String("//")) && title == bare.mid(2))
        || (url.isLocalFile() && title == url.fileName());
}

} // namespace

WebViewPage::WebViewPage(QObject* parent) : QWebEnginePage(parent) {}

QWebEnginePage* WebViewPage::createWindow(WebWindowType type)
{
    // Returning nullptr tells Qt that no page takes the request, so nothing opens; the signal is
    // the only trace of it.
    emit NewWindowDropped(type);
    return nullptr;
}

QStringList WebViewPage::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&)
{
    return FilesRequested ? FilesRequested(mode) : QStringList();
}

WebViewControl::WebViewControl(QWidget* parent) : QWebEngineView(parent) {}

QByteArray WebViewControl::WithoutRemoteDebugging(const QByteArray& flags)
{
    QList<QByteArray> kept;
    for (const QByteArray& flag : flags.split(' ')) {
        if (!flag.isEmpty() && !flag.startsWith("--remote-debugging"))
            kept.append(flag);
    }
    return kept.join(' ');
}

void WebViewControl::Open()
{
    if (mPage)
        return;
    // Must precede the page, because the engine reads these variables when it starts.
    closeDebuggingPort();
    mPage = new WebViewPage(this);
    mPage->FilesRequested = [this](QWebEnginePage::FileSelectionMode mode) { return onFilesRequested(mode); };
    setPage(mPage);
    connect(mPage, &QWebEnginePage::titleChanged, this, [this](const QString& reported) {
        // An address used as title is reported as an empty one, so receivers also learn that the
        // former title no longer applies.
        const QString title = isAddressTitle(reported, mPage->url()) ? QString() : reported;
        const QString previous = mTitle;
        mTitle = title;
        emit TitleChanged(title, previous);
    });
    connect(mPage, &QWebEnginePage::loadProgress, this,
            [this](int percent) { emit EstimatedProgressChanged(percent / 100.0, percent); });
    connect(mPage, &QWebEnginePage::loadingChanged, this, &WebViewControl::onLoadingChanged);
    // Hands over a magnification that was set while there was no page yet.
    mGivenZoom = engineZoom(mMagnification);
    mPage->setZoomFactor(mGivenZoom);
    emit Opened();
}

void WebViewControl::LoadURL(const QString& address)
{
    Open();
    const QUrl url(address, QUrl::StrictMode);
    // Text without a scheme, such as "h/p", parses as a relative URL and throws here. The page has
    // been made by then and stays.
    if (!url.isValid() || url.isRelative())
        throw InvalidArgumentException(QStringLiteral("Not a web address: ") + address, -1);
    mPage->load(url);
}

QString WebViewControl::URL() const
{
    return mPage ? mPage->url().toString() : QString();
}

void WebViewControl::reloadFromOrigin()
{
    Open();
    mPage->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void WebViewControl::stopLoading()
{
    if (mPage)
        mPage->triggerAction(QWebEnginePage::Stop);
}

double WebViewControl::magnification() const
{
    // A zoom made in the page itself (keyboard, wheel, pinch) wins over the
    // value we gave the engine last.
    if (mPage && std::abs(mPage->zoomFactor() - mGivenZoom) > 1e-6)
        return mPage->zoomFactor();
    return mMagnification;
}

void WebViewControl::setMagnification(double value)
{
    mMagnification = value;
    applyMagnification();
}

void WebViewControl::setMagnification(double value, double, double)
{
    setMagnification(value);
}

void WebViewControl::applyMagnification()
{
    // A value of 8.0 is kept while the engine gets 5.0. magnification() compares the engine's
    // factor with this 5.0, not with 8.0, so clamping isn't mistaken for a zoom made in the page.
    mGivenZoom = engineZoom(mMagnification);
    if (mPage)
        mPage->setZoomFactor(mGivenZoom);
}

void WebViewControl::runOpenPanelWithParametersCompleted(const QList<QUrl>& files)
{
    mChosen = files;
}

QStringList WebViewControl::onFilesRequested(QWebEnginePage::FileSelectionMode mode)
{
    // The answer is read as soon as the handler returns, so the handler must call
    // runOpenPanelWithParametersCompleted before that; a later answer is discarded by the next
    // request's clear.
    mChosen.clear();
    if (runOpenPanelWithParameters)
        runOpenPanelWithParameters(mode);
    QStringList paths;
    for (const QUrl& url : std::as_const(mChosen)) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    mChosen.clear();
    return paths;
}

void WebViewControl::onLoadingChanged(const QWebEngineLoadingInfo& info)
{
    const bool stopped = info.status() == QWebEngineLoadingInfo::LoadStoppedStatus;
    if (!stopped && info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    // An answer of the server with an error status is a page like any other.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        return;
    // A stopped load and the engine's -3 both become -999, which lets receivers recognise a
    // cancelled load by one code; other codes pass unchanged.
    const int code = stopped || info.errorCode() == kEngineAborted ? kCancelledLoad : info.errorCode();
    emit NavigationFailed(code, info.errorString(), info.url().toString());
}

void WebViewControl::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (ConstructContextualMenu)
        ConstructContextualMenu(menu, event->pos().x(), event->pos().y());
    connect(menu, &QMenu::triggered, this, [this](QAction* item) {
        if (ContextualMenuItemSelected)
            ContextualMenuItemSelected(item);
    });
    // Tested after the handler ran, as it may add or remove items. A menu that is never shown
    // never closes, so WA_DeleteOnClose wouldn't free it.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}

bool WebViewControl::event(QEvent* event)
{
    // The engine draws into a child widget that it makes itself; presses reach
    // that child, so it is watched as soon as it appears.
    if (event->type() == QEvent::ChildPolished) {
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool WebViewControl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && MouseDown)
        MouseDown(*static_cast<QMouseEvent*>(event));
    // The handler's answer is ignored; the base class decides whether the event goes on to the
    // child.
    return QWebEngineView::eventFilter(watched, event);
}
