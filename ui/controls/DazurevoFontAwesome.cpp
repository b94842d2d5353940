#include "ui/controls/DazurevoFontAwesome.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPainter>

#include <cmath>
#include <limits>

#include "ui/controls/DazurevoSVG.h"
#include "core/LogWindow.h"
#include "platform/RuntimeException.h"

std::unique_ptr<DazurevoFontAwesome> DazurevoFontAwesome::instance;

namespace {

const QString kDocument = QStringLiteral(":/icons/fontawesome.json");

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
    QFile file(kDocument);
    QJsonParseError error{};
    QJsonDocument document;
    if (file.open(QIODevice::ReadOnly))
        document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isObject()) {
        icons = document.object();
    } else {
        // Built into the program, so this means a broken build: no icon
        // exists rather than a failure inside every paint.
        LogWindow::Log(QStringLiteral("The icon document %1 could not be read: %2")
                           .arg(kDocument, file.isOpen() ? error.errorString() : file.errorString()),
                       QStringLiteral("DazurevoFontAwesome"), QStringLiteral("DazurevoFontAwesome.Constructor"),
                       QVLog::Failure);
    }
    DazurevoSVG::Initialize();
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

QImage DazurevoFontAwesome::Render(IconTypes type, const QString& name, const std::optional<ColorGroup>& tint,
                                   double width, double height)
{
    DazurevoFontAwesome& self = provider();
    if (name.isEmpty())
        throw RuntimeException(QStringLiteral("Empty icon name supplied."));
    // NaN passes, as a plain "0 or less" test lets it through; it renders nothing.
    if (width <= 0 || height <= 0)
        throw RuntimeException(
            QStringLiteral("Invalid icon dimensions supplied: %1x%2").arg(numberText(width), numberText(height)));

    const QJsonObject style = self.icons.value(typeToString(type)).toObject();
    const auto icon = style.constFind(name);
    if (icon == style.constEnd())
        throw KeyNotFoundException(QStringLiteral("Icon name '%1' does not exist.").arg(name));
    const QString svg = icon->toString();
    if (svg.isEmpty())
        throw RuntimeException(QStringLiteral("Icon named '%1' does not appear to have any data.").arg(name));

    QImage picture = DazurevoSVG::Render(svg, truncateSize(width), truncateSize(height));
    if (!tint || picture.isNull())
        return picture;

    // The tint everywhere, kept only where the icon is drawn (its alpha as
    // mask), in place.
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), tint->resolve());
    painter.end();
    return picture;
}

QStringList DazurevoFontAwesome::Names(IconTypes type)
{
    return provider().icons.value(typeToString(type)).toObject().keys();
}
