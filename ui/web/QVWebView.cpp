/*
 * Wraps the web engine's view control in a widget and makes the control only when it is first
 * needed. Loading, reloading and zooming go through child(), which creates, wires and opens it;
 * URL and Stop leave an unused view without one. Failures in LoadURL, Reload, Stop and setZoom are
 * caught by guarded and come out as the Error signal, whereas setURL lets them reach its caller.
 * In the other direction the control's callbacks arrive in the WKWebView_ methods, which turn them
 * into signals, menu entries or a file choice.
 */
#include "ui/web/QVWebView.h"

#include "core/LocalizedStrings.h"
#include "service/ServiceEnvironment.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const QString kZoomIn = QStringLiteral("+");
const QString kZoomInMore = QStringLiteral("++");
const QString kZoomOut = QStringLiteral("\u2013");
const QString kZoomOutMore = QStringLiteral("\u2013\u2013");
const QString kZoomReset = QStringLiteral("100%");

constexpr double kMaxMagnification = 10.0;
constexpr double kMinMagnification = 0.25;

// One locator serves all views. Being a function-local static, it exists before its first use
// whatever the order of static initialisation; it is empty until SetMainWindowLocator is called.
std::function<QWidget*()>& mainWindowLocator()
{
    static std::function<QWidget*()> locator;
    return locator;
}

QString chooseWithDialog(QWidget* parent, const QString& prompt)
{
    QFileDialog dialog(parent, prompt);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // value(0) gives an empty string for an empty list, the same result as a cancelled dialog.
    return dialog.selectedFiles().value(0);
}

} // namespace

QVWebView::QVWebView(QWidget* parent) : QWidget(parent), mFileChooser(chooseWithDialog)
{
    resize(300, 300);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    // Without margins the control fills the whole widget once child() adds it to the layout.
    layout->setContentsMargins(0, 0, 0, 0);
}

QVWebView::~QVWebView() = default;

void QVWebView::SetMainWindowLocator(std::function<QWidget*()> locator)
{
    mainWindowLocator() = std::move(locator);
}

ExceptionRef QVWebView::MakeExxception(qint64 number, const QString& message)
{
    return std::make_shared<RuntimeException>(message, number);
}

WebViewControl* QVWebView::child()
{
    if (!mWKWebView) {
        // Without the engine the exception carries the load error and mWKWebView stays null, so
        // the next call comes through here again.
        WebEngineModule* engine = WebEngineModule::Instance();
        if (!engine)
            throw RuntimeException(QStringLiteral("The web view is not available: ") + WebEngineModule::LoadError(), -1);
        // Stored before the callbacks are set and Open is called, because WKWebView_Opening
        // already uses mWKWebView.
        mWKWebView = engine->MakeViewControl(this);
        QWidget* widget = mWKWebView->Widget();
        widget->setObjectName(QStringLiteral("WKWebView"));
        layout()->addWidget(widget);
        mWKWebView->Opened = [this] { WKWebView_Opening(); };
        mWKWebView->TitleChanged = [this](const QString& title, const QString& previous) {
            WKWebView_TitleChanged(title, previous);
        };
        mWKWebView->NavigationFailed = [this](int code, const QString& description, const QString& address) {
            WKWebView_NavigationFailed(code, description, address);
        };
        mWKWebView->EstimatedProgressChanged = [this](double progress, int) { emit ProgressChanged(progress); };
        mWKWebView->ConstructContextualMenu = [this](QMenu* base, int x, int y) {
            return WKWebView_ConstructContextualMenu(base, x, y);
        };
        mWKWebView->ContextualMenuItemSelected = [this](QAction* item) {
            return WKWebView_ContextualMenuItemSelected(item);
        };
        mWKWebView->MouseDown = [this](const QMouseEvent& event) { return WKWebView_MouseDown(event); };
        mWKWebView->runOpenPanelWithParameters = [this] { WKWebView_runOpenPanelWithParameters(); };
        // The service's pages come from servers the web-service client trusts.
        mWKWebView->ExtraAuthoritiesFile = ServiceEnvironment::extraCaFile();
        // Comes last, so that the handlers and the authorities file are in place for whatever
        // happens while opening.
        mWKWebView->Open();
    }
    return mWKWebView;
}

void QVWebView::WKWebView_Opening()
{
    // Developer extras: the engine's inspector is not offered, and no debugging
    // port is ever opened (the control makes sure of that when it starts).
    // Plug-ins are on; scripts open no windows (the control's page settings).
    // Magnification is allowed: the context menu's zoom items and the engine's
    // own zoom keys act on it. Link previews do not exist here.
    mWKWebView->Widget()->setFocusPolicy(Qt::StrongFocus); // in the tab order
    // Tab keys go to the page (the engine moves focus on past its last field).
    emit Opening();
}

QString QVWebView::URL() const
{
    return mWKWebView ? mWKWebView->URL() : QString();
}

void QVWebView::setURL(const QString& url)
{
    // An empty address is ignored and the current page stays.
    if (!url.isEmpty())
        loadAddress(url);
}

void QVWebView::loadAddress(const QString& address)
{
    WebViewControl* control = child();
    control->Open();
    // Strict mode rejects a malformed address instead of repairing it, and one without a scheme
    // counts as relative: "index.html" throws here and never reaches the control.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw InvalidArgumentException(QStringLiteral("Not a web address: ") + address, -1);
    control->LoadURL(url);
}

template <typename Fn>
void QVWebView::guarded(Fn&& fn)
{
    // The exception is recorded inside the catch block, where it is still the current one, but
    // reported after it, so receivers of Error run outside the exception handling.
    ExceptionRef failure;
    try {
        fn();
    } catch (...) {
        failure = RuntimeException::current();
    }
    if (failure)
        raiseError(failure);
}

void QVWebView::raiseError(const ExceptionRef& error)
{
    if (isSignalConnected(QMetaMethod::fromSignal(&QVWebView::Error)))
        emit Error(error);
}

void QVWebView::LoadURL(const QString& url)
{
    if (url.isEmpty())
        return;
    guarded([&] { loadAddress(url); });
}

void QVWebView::Reload()
{
    // child() is called inside the guard because making the control can throw too.
    guarded([&] { child()->reloadFromOrigin(); });
}

void QVWebView::Stop()
{
    // Does not use child(): stopping a view that has loaded nothing should not start the engine.
    guarded([&] {
        if (mWKWebView)
            mWKWebView->stopLoading();
    });
}

void QVWebView::setZoom(double zoom)
{
    // The engine zooms from the top left; the centre of the view is where
    // the zoom would stay.
    guarded([&] { child()->setMagnification(zoom); });
}

void QVWebView::WKWebView_TitleChanged(const QString& title, const QString&)
{
    // An empty title is remembered but not announced, and the title before it is kept as the old
    // one. The titles "A", empty, "B" give NewTitle("A", "") and then NewTitle("B", "A").
    if (title.isEmpty())
        mOldTitle = mNewTitle;
    mNewTitle = title;
    if (mNewTitle.isEmpty())
        return;
    emit NewTitle(mNewTitle, mOldTitle);
    mOldTitle = mNewTitle;
}

void QVWebView::WKWebView_NavigationFailed(int code, const QString& description, const QString& address)
{
    // Nothing was thrown here, so the failure is wrapped in an exception object, with the engine's
    // code as its number, to reach receivers in the same form as the guarded calls.
    emit Error(MakeExxception(code, description + QStringLiteral(" at ") + address));
}

bool QVWebView::WKWebView_MouseDown(const QMouseEvent& event)
{
    return event.button() == Qt::RightButton; // the contextual click
}

QStringList QVWebView::ContextMenuCaptions()
{
    // A chosen entry is recognised by its text alone, so the captions must differ from one another
    // and go into the menu unchanged. A new caption also needs a branch in ZoomStep or in the
    // selection handler.
    return {LocalizedStrings::kCAP_Refresh(QString()), kZoomIn, kZoomInMore, kZoomOut, kZoomOutMore, kZoomReset};
}

bool QVWebView::WKWebView_ConstructContextualMenu(QMenu* base, int x, int y)
{
    // A handler that returns true has dealt with the menu itself; otherwise the standard entries
    // are appended after what base already holds.
    if (ConstructContextualMenu && ConstructContextualMenu(base, x, y))
        return true;
    std::unique_ptr<QMenu> ownBase;
    if (!base) {
        ownBase = std::make_unique<QMenu>();
        base = ownBase.get();
    }
    for (const QString& caption : ContextMenuCaptions())
        base->addAction(caption);
    return true;
}

std::optional<double> QVWebView::ZoomStep(const QString& caption, double m)
{
    // Stepping in tenths and rounding brings every result back to a whole tenth before the limits
    // apply, so rounding errors do not add up. From 1.0, + gives 1.1 and ++ gives 1.5; from 0.25,
    // + gives round(3.5) / 10 = 0.4. At the ends, ++ from 9.8 gives 10.3, held at 10, and the
    // large step down from 0.5 gives 0, held at 0.25.
    const auto nearest = [](double x) { return std::round(x); };
    if (caption == kZoomIn)
        return std::min(kMaxMagnification, nearest(m * 10 + 1) / 10);
    if (caption == kZoomInMore)
        return std::min(kMaxMagnification, nearest(m * 10 + 5) / 10);
    if (caption == kZoomOut)
        return std::max(kMinMagnification, nearest(m * 10 - 1) / 10);
    if (caption == kZoomOutMore)
        return std::max(kMinMagnification, nearest(m * 10 - 5) / 10);
    if (caption == kZoomReset)
        return 1.0;
    // No value means that the caption is not a zoom entry, so the caller leaves the magnification
    // alone.
    return std::nullopt;
}

bool QVWebView::WKWebView_ContextualMenuItemSelected(QAction* item)
{
    // As with building the menu, the outside handler comes first and the standard actions run only
    // if it declines.
    if (ContextualItemSelected && ContextualItemSelected(item))
        return true;
    if (!item || !mWKWebView)
        return true;
    const QString caption = item->text();
    if (caption == LocalizedStrings::kCAP_Refresh(QString()))
        mWKWebView->reloadFromOrigin();
    else if (const auto m = ZoomStep(caption, mWKWebView->magnification()))
        mWKWebView->setMagnification(*m);
    return true;
}

void QVWebView::WKWebView_runOpenPanelWithParameters()
{
    // The dialog stands over the located main window; without a locator, or when it finds none,
    // over the top-level window that holds this view.
    const auto& locator = mainWindowLocator();
    QWidget* parent = locator ? locator() : nullptr;
    if (!parent)
        parent = window();
    const QString path = mFileChooser(parent, LocalizedStrings::kTXT_SelectUploadFile(QString()));
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    mWKWebView->runOpenPanelWithParametersCompleted({QUrl::fromLocalFile(path)});
}
