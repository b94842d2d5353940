#pragma once
// Icons of the embedded icon set (Font Awesome Free 6.5.2: regular, solid and
// brands) drawn at any size in any tint. The icon document is indexed once,
// on first use, which also starts the SVG renderer; an icon's picture is read
// from the document when it is first drawn. Until the renderer is ready every
// Render gives a null image. Main thread only.
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "platform/ColorGroup.h"

class DazurevoFontAwesome {
public:
    enum class IconTypes : int { Regular = 0, Solid = 1, Brands = 2 };

    // The icon `name` of style `type` at width × height pixels (each cut to a
    // whole number toward zero). With a tint: the tint's colour of the current
    // appearance where the icon is drawn, transparent elsewhere; without: the
    // icon in black. Null when the renderer gives no picture.
    // Throws RuntimeException "Empty icon name supplied." or "Invalid icon
    // dimensions supplied: <w>x<h>", KeyNotFoundException "Icon name '<name>'
    // does not exist." and RuntimeException "Icon named '<name>' does not appear
    // to have any data.", checked in that order.
    static QImage Render(IconTypes type, const QString& name, const std::optional<ColorGroup>& tint, double width,
                         double height);

    // The style's icon names in the document's order.
    static QStringList Names(IconTypes type);

    virtual ~DazurevoFontAwesome() = default;

protected:
    DazurevoFontAwesome();

private:
    static DazurevoFontAwesome& provider();
    static QString typeToString(IconTypes type);

    // A style's icons: names in the document's order, and where each one's
    // markup stands in the document (a JSON string, quotes included).
    struct Style {
        QStringList names;
        QHash<QString, QByteArrayView> markup;
    };
    bool index(const QByteArray& document);
    static void reportUnreadable(const QByteArray& document);

    QByteArray mDocument; // the resource's bytes
    QHash<QString, Style> mStyles;
    static std::unique_ptr<DazurevoFontAwesome> instance;
};
