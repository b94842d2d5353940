#pragma once
// Icons of the embedded icon set (Font Awesome Free 6.5.2: regular, solid and
// brands) drawn at any size in any tint. The icon document is indexed once,
// on first use, which also starts the SVG renderer; an icon's picture is read
// from the document when it is first drawn. Until the renderer is ready every
// Render gives a null image. Main thread only, but for RenderAhead.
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

    // Draws Render's pictures on any thread, without waiting for the renderer
    // to be ready (pictures made ahead of their first use), from an index of
    // the document of its own.
    class AheadDrawer {
    public:
        AheadDrawer();
        // Render's picture in the given colour; throws as Render does.
        QImage Render(IconTypes type, const QString& name, const QColor& tint, double width, double height) const;

    private:
        QHash<QString, QHash<QString, QByteArrayView>> mMarkup; // style → name → markup
        QByteArray mDocument;
    };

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
    // The document and its styles.
    struct Index {
        QByteArray document; // the resource's bytes
        QHash<QString, Style> styles;
    };
    static bool index(const QByteArray& document, Index& into);
    static void reportUnreadable(const QByteArray& document);
    static QString markup(const QHash<QString, QByteArrayView>& icons, const QString& name, double width,
                          double height);

    QByteArray mDocument; // the resource's bytes
    QHash<QString, Style> mStyles;
    static std::unique_ptr<DazurevoFontAwesome> instance;
};
