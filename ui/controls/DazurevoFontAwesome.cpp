#include "ui/controls/DazurevoFontAwesome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPainter>
#include <QResource>

#include <cmath>
#include <limits>

#include "ui/controls/DazurevoSVG.h"
#include "core/LogWindow.h"
#include "platform/RuntimeException.h"

std::unique_ptr<DazurevoFontAwesome> DazurevoFontAwesome::instance;

namespace {

const QString kDocument = QStringLiteral(":/icons/fontawesome.json");

// Stored uncompressed, the document is read in place, without a copy.
QByteArray readDocument()
{
    const QResource resource(kDocument);
    if (!resource.isValid())
        return {};
    return resource.compressionAlgorithm() == QResource::NoCompression
               ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size())
               : resource.uncompressedData();
}

// Toward zero, saturating at the ends of the range; NaN becomes 0.
qint64 truncateSize(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (value <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

QString numberText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

DazurevoFontAwesome::DazurevoFontAwesome()
{
    const QByteArray document = readDocument();
    Index own;
    if (index(document, own)) {
        mDocument = std::move(own.document);
        mStyles = std::move(own.styles);
    } else {
        reportUnreadable(document);
    }
    DazurevoSVG::Initialize();
}

DazurevoFontAwesome::AheadDrawer::AheadDrawer()
{
    Index own;
    if (!index(readDocument(), own))
        return; // told by the window's own index; nothing is drawn ahead
    mDocument = std::move(own.document);
    for (auto style = own.styles.cbegin(); style != own.styles.cend(); ++style)
        mMarkup.insert(style.key(), style->markup);
}


namespace {

// The end of the JSON string that starts at `at` (a quote): the index past
// its closing quote, -1 when it does not end.
qsizetype stringEnd(QByteArrayView text, qsizetype at)
{
    qsizetype from = at + 1;
    for (;;) {
        const qsizetype quote = text.indexOf('"', from);
        if (quote < 0)
            return -1;
        qsizetype slashes = 0;
        while (text[quote - 1 - slashes] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            return quote + 1;
        from = quote + 1;
    }
}

// The text of a JSON string (quotes included).
QString stringText(QByteArrayView literal)
{
    const QByteArrayView inner = literal.sliced(1, literal.size() - 2);
    if (!inner.contains('\\'))
        return QString::fromUtf8(inner);
    const QByteArray array = "[" + literal.toByteArray() + "]";
    return QJsonDocument::fromJson(array).array().at(0).toString();
}

struct Scanner {
    QByteArrayView text;
    qsizetype at = 0;
    void skipSpace()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
            ++at;
    }
    bool take(char c)
    {
        skipSpace();
        if (at >= text.size() || text[at] != c)
            return false;
        ++at;
        return true;
    }
    bool peek(char c)
    {
        skipSpace();
        return at < text.size() && text[at] == c;
    }
    // A string; its literal, quotes included.
    std::optional<QByteArrayView> string()
    {
        skipSpace();
        if (at >= text.size() || text[at] != '"')
            return std::nullopt;
        const qsizetype end = stringEnd(text, at);
        if (end < 0)
            return std::nullopt;
        const QByteArrayView literal = text.sliced(at, end - at);
        at = end;
        return literal;
    }
};

} // namespace

// The document is {"style": {"name": "<svg …>", …}, …}: one pass notes where
// each icon's markup stands; only a drawn icon's markup is decoded. False when
// the document has another shape.
bool DazurevoFontAwesome::index(const QByteArray& document, Index& into)
{
    Scanner in{document};
    QHash<QString, Style> styles;
    if (!in.take('{'))
        return false;
    while (!in.peek('}')) {
        const auto styleName = in.string();
        if (!styleName || !in.take(':') || !in.take('{'))
            return false;
        Style& style = styles[stringText(*styleName)];
        while (!in.peek('}')) {
            const auto name = in.string();
            if (!name || !in.take(':'))
                return false;
            const auto markup = in.string();
            if (!markup)
                return false;
            const QString key = stringText(*name);
            if (!style.markup.contains(key))
                style.names << key;
            style.markup.insert(key, *markup);
            if (!in.peek('}') && !in.take(','))
                return false;
        }
        in.take('}');
        if (!in.peek('}') && !in.take(','))
            return false;
    }
    in.take('}');
    in.skipSpace();
    if (in.at != in.text.size())
        return false;
    into.document = document;
    into.styles = std::move(styles);
    return true;
}

void DazurevoFontAwesome::reportUnreadable(const QByteArray& document)
{
    // Built into the program, so this means a broken build: no icon exists
    // rather than a failure inside every paint.
    QJsonParseError error{};
    const bool parses = QJsonDocument::fromJson(document, &error).isObject();
    const QString reason = document.isEmpty() ? QStringLiteral("no such resource")
                           : parses           ? QStringLiteral("not a document of styles holding icons")
                                              : error.errorString();
    LogWindow::Log(QStringLiteral("The icon document %1 could not be read: %2").arg(kDocument, reason),
                   QStringLiteral("DazurevoFontAwesome"), QStringLiteral("DazurevoFontAwesome.Constructor"),
                   QVLog::Failure);
}

DazurevoFontAwesome& DazurevoFontAwesome::provider()
{
    if (!instance)
        instance.reset(new DazurevoFontAwesome);
    return *instance;
}

QString DazurevoFontAwesome::typeToString(IconTypes type)
{
    switch (type) {
    case IconTypes::Regular: return QStringLiteral("regular");
    case IconTypes::Solid: return QStringLiteral("solid");
    case IconTypes::Brands: return QStringLiteral("brands");
    }
    return {};
}

// The icon's markup among a style's icons, after the checks Render makes,
// in Render's order.
QString DazurevoFontAwesome::markup(const QHash<QString, QByteArrayView>& icons, const QString& name, double width,
                                    double height)
{
    if (name.isEmpty())
        throw RuntimeException(QStringLiteral("Empty icon name supplied."));
    // NaN passes, as a plain "0 or less" test lets it through; it renders nothing.
    if (width <= 0 || height <= 0)
        throw RuntimeException(
            QStringLiteral("Invalid icon dimensions supplied: %1x%2").arg(numberText(width), numberText(height)));

    const auto icon = icons.constFind(name);
    if (icon == icons.constEnd())
        throw KeyNotFoundException(QStringLiteral("Icon name '%1' does not exist.").arg(name));
    const QString svg = stringText(*icon);
    if (svg.isEmpty())
        throw RuntimeException(QStringLiteral("Icon named '%1' does not appear to have any data.").arg(name));
    return svg;
}

namespace {

// The tint everywhere, kept only where the icon is drawn (its alpha as
// mask), in place.
void applyTint(QImage& picture, const QColor& tint)
{
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), tint);
    painter.end();
}

} // namespace

QImage DazurevoFontAwesome::Render(IconTypes type, const QString& name, const std::optional<ColorGroup>& tint,
                                   double width, double height)
{
    DazurevoFontAwesome& self = provider();
    const QString svg = markup(self.mStyles.value(typeToString(type)).markup, name, width, height);
    QImage picture = DazurevoSVG::Render(svg, truncateSize(width), truncateSize(height));
    if (tint && !picture.isNull())
        applyTint(picture, tint->resolve());
    return picture;
}

QImage DazurevoFontAwesome::AheadDrawer::Render(IconTypes type, const QString& name, const QColor& tint, double width,
                                                double height) const
{
    const QString svg = markup(mMarkup.value(typeToString(type)), name, width, height);
    QImage picture = DazurevoSVG::RenderAhead(svg, truncateSize(width), truncateSize(height));
    if (!picture.isNull())
        applyTint(picture, tint);
    return picture;
}

QStringList DazurevoFontAwesome::Names(IconTypes type)
{
    return provider().mStyles.value(typeToString(type)).names;
}
