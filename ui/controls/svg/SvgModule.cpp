// The module that draws SVG through Qt SVG, loaded by DazurevoSVG with the
// first picture it draws instead of with the program.
#include "ui/controls/svg/SvgDocument.h"

#include <QByteArray>
#include <QSvgRenderer>

#include <memory>

namespace {

class QtSvgDocument final : public SvgDocument {
public:
    explicit QtSvgDocument(const QByteArray& markup) : mRenderer(markup) {}
    bool IsValid() const { return mRenderer.isValid(); }
    void Render(QPainter* painter, const QRectF& bounds) override { mRenderer.render(painter, bounds); }

private:
    QSvgRenderer mRenderer;
};

} // namespace

class SvgPlugin : public QObject, public SvgModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VorelSvgModule_iid)
    Q_INTERFACES(SvgModule)
public:
    SvgDocument* Parse(const QByteArray& markup) override
    {
        // Nothing may throw into the program's call.
        try {
            auto document = std::make_unique<QtSvgDocument>(markup);
            return document->IsValid() ? document.release() : nullptr;
        } catch (...) {
            return nullptr;
        }
    }
};

#include "SvgModule.moc"
