#include "ui/web/engine/EngineViewControl.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEngineSettings>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kEngineAborted = -3;        // net::ERR_ABORTED
constexpr double kEngineMinZoom = 0.25;   // the engine's own zoom range
constexpr double kEngineMaxZoom = 5.0;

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
    const QString bare = url.toString(QUrl::RemoveScheme);
    return title == url.toString() || title == bare || (bare.startsWith(QLatin1String("//")) && title == bare.mid(2))
        || (url.isLocalFile() && title == url.fileName());
}

// The authorities of the file, added once to those Qt verifies chains
// against (the system's); none when the file names none or cannot be read.
QList<QSslCertificate> extraAuthorities(const QString& pemFile)
{
    static QString added;
    static QList<QSslCertificate> authorities;
    if (pemFile.isEmpty() || pemFile == added)
        return pemFile.isEmpty() ? QList<QSslCertificate>() : authorities;
    added = pemFile;
    authorities = QSslCertificate::fromPath(pemFile, QSsl::Pem);
    if (!authorities.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(authorities);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    return authorities;
}

// A server the engine does not trust, vouched for by one of the extra
// authorities: its chain verifies to one of them and names the page's host.
bool vouchedFor(const QWebEngineCertificateError& error, const QList<QSslCertificate>& authorities)
{
    if (authorities.isEmpty() || error.type() != QWebEngineCertificateError::CertificateAuthorityInvalid)
        return false;
    QList<QSslCertificate> chain;
    for (const QSslCertificate& certificate : error.certificateChain())
        if (!authorities.contains(certificate))
            chain.append(certificate);
    if (chain.isEmpty())
        return false;
    return QSslCertificate::verify(chain, error.url().host()).isEmpty();
}

} // namespace

WebViewPage::WebViewPage(QObject* parent) : QWebEnginePage(parent) {}

QWebEnginePage* WebViewPage::createWindow(WebWindowType type)
{
    emit NewWindowDropped(type);
    return nullptr;
}

QStringList WebViewPage::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&)
{
    return FilesRequested ? FilesRequested(mode) : QStringList();
}

EngineViewControl::EngineViewControl(QWidget* parent) : QWebEngineView(parent) {}

void EngineViewControl::Open()
{
    if (mPage)
        return;
    closeDebuggingPort();
    mPage = new WebViewPage(this);
    mPage->FilesRequested = [this](QWebEnginePage::FileSelectionMode) { return onFilesRequested(); };
    setPage(mPage);
    connect(mPage, &QWebEnginePage::titleChanged, this, [this](const QString& reported) {
        const QString title = isAddressTitle(reported, mPage->url()) ? QString() : reported;
        const QString previous = mTitle;
        mTitle = title;
        if (TitleChanged)
            TitleChanged(title, previous);
    });
    connect(mPage, &QWebEnginePage::loadProgress, this,
            [this](int percent) {
                if (EstimatedProgressChanged)
                    EstimatedProgressChanged(percent / 100.0, percent);
            });
    connect(mPage, &QWebEnginePage::loadingChanged, this, &EngineViewControl::onLoadingChanged);
    connect(mPage, &QWebEnginePage::certificateError, this,
            [authorities = extraAuthorities(ExtraAuthoritiesFile)](const QWebEngineCertificateError& reported) {
                QWebEngineCertificateError error = reported;
                if (vouchedFor(error, authorities))
                    error.acceptCertificate();
                else
                    error.rejectCertificate();
            });
    mGivenZoom = engineZoom(mMagnification);
    mPage->setZoomFactor(mGivenZoom);
    // The page's own settings: plug-ins on, no script opens a window.
    QWebEngineSettings* settings = mPage->settings();
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    if (Opened)
        Opened();
}

void EngineViewControl::LoadURL(const QUrl& url)
{
    Open();
    mPage->load(url);
}

QString EngineViewControl::URL() const
{
    return mPage ? mPage->url().toString() : QString();
}

void EngineViewControl::reloadFromOrigin()
{
    Open();
    mPage->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void EngineViewControl::stopLoading()
{
    if (mPage)
        mPage->triggerAction(QWebEnginePage::Stop);
}

double EngineViewControl::magnification() const
{
    // A zoom made in the page itself (keyboard, wheel, pinch) wins over the
    // value we gave the engine last.
    if (mPage && std::abs(mPage->zoomFactor() - mGivenZoom) > 1e-6)
        return mPage->zoomFactor();
    return mMagnification;
}

void EngineViewControl::setMagnification(double value)
{
    mMagnification = value;
    applyMagnification();
}

void EngineViewControl::applyMagnification()
{
    mGivenZoom = engineZoom(mMagnification);
    if (mPage)
        mPage->setZoomFactor(mGivenZoom);
}

void EngineViewControl::runOpenPanelWithParametersCompleted(const QList<QUrl>& files)
{
    mChosen = files;
}

QStringList EngineViewControl::onFilesRequested()
{
    mChosen.clear();
    if (runOpenPanelWithParameters)
        runOpenPanelWithParameters();
    QStringList paths;
    for (const QUrl& url : std::as_const(mChosen)) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    mChosen.clear();
    return paths;
}

void EngineViewControl::onLoadingChanged(const QWebEngineLoadingInfo& info)
{
    const bool stopped = info.status() == QWebEngineLoadingInfo::LoadStoppedStatus;
    if (!stopped && info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    // An answer of the server with an error status is a page like any other.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        return;
    const int code = stopped || info.errorCode() == kEngineAborted ? kCancelledLoad : info.errorCode();
    if (NavigationFailed)
        NavigationFailed(code, info.errorString(), info.url().toString());
}

void EngineViewControl::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (ConstructContextualMenu)
        ConstructContextualMenu(menu, event->pos().x(), event->pos().y());
    connect(menu, &QMenu::triggered, this, [this](QAction* item) {
        if (ContextualMenuItemSelected)
            ContextualMenuItemSelected(item);
    });
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}

bool EngineViewControl::event(QEvent* event)
{
    // The engine draws into a child widget that it makes itself; presses reach
    // that child, so it is watched as soon as it appears.
    if (event->type() == QEvent::ChildPolished) {
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool EngineViewControl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && MouseDown)
        MouseDown(*static_cast<QMouseEvent*>(event));
    return QWebEngineView::eventFilter(watched, event);
}
