#include "ui/controls/DazurevoSVG.h"

#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "core/UserNotice.h"
#include "platform/ProgramModules.h"
#include "ui/controls/svg/SvgDocument.h"

#include <QCache>
#include <QObject>
#include <QPainter>
#include <QXmlStreamReader>

#include <memory>
#include <mutex>
#include <vector>

namespace {

// The largest side a picture may have (the limit of the canvases pictures
// were first drawn on); larger requests give no picture.
constexpr qint64 kMaxSide = 32767;

// Own width and height from the "viewBox" of the markup's first element: its
// text split at single spaces, items three and four. False when the first
// element has no such attribute or the items are not positive numbers.
bool viewBoxSize(const QString& svg, double& width, double& height)
{
    QXmlStreamReader xml(svg);
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
    }
    if (xml.tokenType() != QXmlStreamReader::StartElement || !xml.attributes().hasAttribute(QStringLiteral("viewBox")))
        return false;
    const QStringList items = xml.attributes().value(QStringLiteral("viewBox")).toString().split(u' ');
    if (items.size() < 4)
        return false;
    bool okWidth = false;
    bool okHeight = false;
    width = items[2].toDouble(&okWidth);
    height = items[3].toDouble(&okHeight);
    return okWidth && okHeight && width > 0 && height > 0;
}

// Qt SVG is in a module of its own (svg/SvgModule.cpp), loaded with the
// first picture drawn rather than with the program. Looked for once per
// process, from any thread; nullptr when it cannot be loaded, and then no
// markup gives a picture. The module stays loaded for the rest of the run:
// the documents made are its objects.
SvgModule* loadSvgModule()
{
    QString error;
    if (SvgModule* module = ProgramModules::Load<SvgModule>(QStringLiteral("libVorelSvg.so"), &error))
        return module;
    LogWindow::Log(QStringLiteral("SVG pictures cannot be drawn, they stay empty: ") + error,
                   QStringLiteral("DazurevoSVG"), QStringLiteral("DazurevoSVG.Render"), QVLog::Warning);
    UserNotice::TellOnce(UserNotice::Subject::Pictures, [error](const QString& locale) {
        return LocalizedStrings::FillFirst(LocalizedStrings::ktxt_PictureModuleMissing(locale), QStringLiteral("%d"),
                                           error);
    });
    return nullptr;
}

SvgModule* svgModule()
{
    static std::once_flag once;
    static SvgModule* module = nullptr;
    std::call_once(once, [] { module = loadSvgModule(); });
    return module;
}

// A parsed picture: its own size and its document.
struct Parsed {
    double width = 0;
    double height = 0;
    std::unique_ptr<SvgDocument> renderer; // nullptr: the markup gives no picture
};

// The documents parsed last, by their markup: the same icons are drawn again
// and again (every tint, every size), and parsing costs as much as drawing.
// One per thread, as a renderer belongs to the thread that uses it.
constexpr int kParsedKept = 256;

const Parsed& parsed(const QString& svg)
{
    thread_local QCache<QString, Parsed> cache(kParsedKept);
    if (const Parsed* known = cache.object(svg))
        return *known;
    auto entry = std::make_unique<Parsed>();
    if (viewBoxSize(svg, entry->width, entry->height)) {
        if (SvgModule* module = svgModule())
            entry->renderer.reset(module->Parse(svg.toUtf8()));
    }
    const Parsed* kept = entry.get();
    cache.insert(svg, entry.release());
    return *kept;
}

} // namespace

struct DazurevoSVG::State {
    std::unique_ptr<DazurevoSVG> instance;
    // Context of the ready notice; gone with the renderer.
    std::unique_ptr<QObject> context;
    bool initStarted = false; // Initialize has started the renderer
    bool isInitialized = false;
    std::vector<InitializedCallback> onInitialized;
};

DazurevoSVG::State& DazurevoSVG::state()
{
    static State s;
    return s;
}

DazurevoSVG::DazurevoSVG()
{
    // Nothing needs loading: the renderer reports ready on the next turn of
    // the event loop, so callers see the same order as with a page that loads.
    State& s = state();
    s.context = std::make_unique<QObject>();
    QMetaObject::invokeMethod(s.context.get(), [this] { onDocumentComplete(); }, Qt::QueuedConnection);
}

void DazurevoSVG::onDocumentComplete()
{
    State& s = state();
    if (s.isInitialized)
        return;
    s.isInitialized = true;
    invokeDelegates();
}

void DazurevoSVG::invokeDelegates()
{
    // Callbacks queued by a running callback run too: the length is read anew.
    State& s = state();
    for (size_t i = 0; i < s.onInitialized.size(); ++i) {
        InitializedCallback callback = s.onInitialized[i];
        if (callback)
            callback();
    }
    s.onInitialized.clear();
}

void DazurevoSVG::Initialize(InitializedCallback callback)
{
    State& s = state();
    if (s.isInitialized) {
        if (callback)
            callback();
        return;
    }
    if (callback)
        s.onInitialized.push_back(std::move(callback));
    if (!s.initStarted) {
        // A renderer that an earlier Render made is reused; it goes on loading.
        s.initStarted = true;
        if (!s.instance)
            s.instance.reset(new DazurevoSVG);
    }
}

void DazurevoSVG::CompleteStart()
{
    State& s = state();
    if (s.instance)
        s.instance->onDocumentComplete();
}

bool DazurevoSVG::IsInitialized()
{
    return state().isInitialized;
}

void DazurevoSVG::ResetForTesting()
{
    State& s = state();
    s.context.reset();
    s.instance.reset();
    s.initStarted = false;
    s.isInitialized = false;
    s.onInitialized.clear();
}

QImage DazurevoSVG::Render(const QString& svg, qint64 width, qint64 height)
{
    State& s = state();
    if (!s.instance)
        s.instance.reset(new DazurevoSVG);
    if (!s.isInitialized)
        return {};
    return RenderAhead(svg, width, height);
}

QImage DazurevoSVG::RenderAhead(const QString& svg, qint64 width, qint64 height)
{
    if (svg.isEmpty() || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return {};

    const Parsed& document = parsed(svg);
    if (!document.renderer)
        return {};
    const double ownWidth = document.width;
    const double ownHeight = document.height;

    const double factor = std::min(double(width) / ownWidth, double(height) / ownHeight);
    const double drawnWidth = ownWidth * factor;
    const double drawnHeight = ownHeight * factor;

    QImage picture(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return {};
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    document.renderer->Render(&painter, QRectF((double(width) - drawnWidth) / 2, (double(height) - drawnHeight) / 2,
                                     drawnWidth, drawnHeight));
    painter.end();
    return picture;
}
