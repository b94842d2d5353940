#pragma once
// Small stateless helpers used all over the program. StripCommand,
// InternationalTextToPlainASCII and UsesNonLatinCharacters are safe on any
// thread; the screen helpers belong to the main thread. The helpers that take
// a window live with the windows (ExtensionModuleWindows.h in ui/).
#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <exception>

class QImage;
class QPainter;
class QScreen;

namespace ExtensionModule {

// The value part of a device reply: everything after the first "=", one
// trailing "," removed, then surrounding white space trimmed. "" when the
// reply holds no "=".
QString StripCommand(const QString& reply);

// A program name made fit for the device: German umlauts and sharp s spelled
// out ("Ä" -> "AE" ...), other accented letters reduced to their base letter,
// control characters (CR, LF, NUL, ...) dropped, anything else outside ASCII
// replaced by "?". The result holds printable ASCII only.
QString InternationalTextToPlainASCII(const QString& text);

// True for locale identifiers whose first two letters are zh, he, ru or th
// (any case).
bool UsesNonLatinCharacters(const QString& localeId);

// A database or service value read as UTF-8 text (bytes are taken as UTF-8,
// never converted from another encoding).
QString UTF8StringValue(const QByteArray& value);
QString UTF8StringValue(const QVariant& value);

// The full class name of an exception object, scopes joined by "." (as
// "Vude.VudeException"); "" when it cannot be determined.
QString Type(const std::exception& error);

// The rectangle of a whole screen.
QRectF Rect(const QScreen* screen);

// The screens a rectangle overlaps, largest overlap first.
QList<QScreen*> Screens(const QRectF& window);
// The same on plain rectangles: indexes into screens, largest overlap first.
// Rectangles that only touch do not overlap.
QList<int> OverlappingScreens(const QRectF& window, const QList<QRectF>& screens);

// Entry point kept for the windows that call it; nothing to do here.
void CopyCorners(QPainter* graphics, const QImage& picture, double left, double top, double radius);

} // namespace ExtensionModule
