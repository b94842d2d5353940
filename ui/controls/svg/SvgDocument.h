#pragma once
// A parsed SVG document. Qt SVG draws it, and Qt SVG lives in a module of its
// own (libVorelSvg.so, SvgModule.cpp) that DazurevoSVG loads with the first
// picture it draws, so that the program does not load Qt SVG at start. The
// program and the module share this header: they are built together, by the
// same compiler against the same Qt.
class QByteArray;
class QPainter;
class QRectF;

class SvgDocument {
public:
    virtual ~SvgDocument() = default;
    // Draws the whole document scaled into `bounds` of the painter's device.
    virtual void Render(QPainter* painter, const QRectF& bounds) = 0;
};

// The module's one entry point: the document of the UTF-8 markup, or nullptr
// when Qt SVG cannot read it. The caller owns the document; it belongs to the
// calling thread.
using SvgDocumentParser = SvgDocument* (*)(const QByteArray& markup);
inline constexpr char kSvgDocumentParserSymbol[] = "vorelSvgParse";
