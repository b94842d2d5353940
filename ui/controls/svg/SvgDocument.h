#pragma once
// A parsed SVG document. Qt SVG draws it, and Qt SVG lives in a module of its
// own (libVorelSvg.so, SvgModule.cpp), a plug-in that DazurevoSVG loads with
// the first picture it draws, so that the program does not load Qt SVG at
// start. The program and the module share this header.
#include <QObject>
#include <QtPlugin>

class QByteArray;
class QPainter;
class QRectF;

class SvgDocument {
public:
    virtual ~SvgDocument() = default;
    // Draws the whole document scaled into `bounds` of the painter's device.
    virtual void Render(QPainter* painter, const QRectF& bounds) = 0;
};

// The module's entry.
class SvgModule {
public:
    virtual ~SvgModule() = default;
    // The document of the UTF-8 markup, or nullptr when Qt SVG cannot read
    // it. The caller owns the document; it belongs to the calling thread.
    // Any thread.
    virtual SvgDocument* Parse(const QByteArray& markup) = 0;
};

#define VorelSvgModule_iid "com.morv.kivVorel.SvgModule/1"
Q_DECLARE_INTERFACE(SvgModule, VorelSvgModule_iid)
