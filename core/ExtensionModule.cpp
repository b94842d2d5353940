/*
 * Cleans up text going to and coming from a device, names exceptions, and ranks screens by how
 * much of a window they show. The functions keep no state between calls. Screens gathers the
 * rectangle of each connected screen through Rect and passes them to OverlappingScreens, which
 * works on plain rectangles and needs no display. The indexes that come back point into the same
 * screen list, so both lists must keep the same order.
 */
#include "core/ExtensionModule.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>
#include <utility>

namespace ExtensionModule {

QString StripCommand(const QString& reply)
{
    // The first "=" splits, so later ones stay in the value: "A=B=C," gives "B=C".
    const qsizetype eq = reply.indexOf(QLatin1Char('='));
    if (eq < 0)
        return QString();
    QString value = reply.mid(eq + 1);
    if (value.endsWith(QLatin1Char(',')))
        value.chop(1);
    return value.trimmed();
}

QString InternationalTextToPlainASCII(const QString& text)
{
    // These must be replaced before the decomposition below, which would split "Ä" into "A" and a
    // mark and so lose the "E". "ß" has no decomposition and would end as "?".
    static const std::pair<QChar, const char*> spelledOut[] = {
        {QChar(0x00C4), "AE"}, {QChar(0x00E4), "ae"}, {QChar(0x00DC), "UE"}, {QChar(0x00FC), "ue"},
        {QChar(0x00D6), "OE"}, {QChar(0x00F6), "oe"}, {QChar(0x00DF), "ss"},
    };
    QString replaced = text;
    for (const auto& [letter, ascii] : spelledOut)
        replaced.replace(letter, QLatin1String(ascii));

    // Split accented letters into base letter + marks so the base survives.
    const QString decomposed = replaced.normalized(QString::NormalizationForm_KD);
    QString result;
    result.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed.at(i);
        const char32_t code = c.unicode();
        if (code < 0x80) {
            if (code >= 0x20 && code != 0x7F)
                result.append(c);
            continue; // control characters never reach a device command line
        }
        // A surrogate pair is one character to the user, so both halves together give one "?". A
        // lone half falls through to the last append.
        if (c.isHighSurrogate() && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate()) {
            ++i;
            result.append(QLatin1Char('?'));
            continue;
        }
        // The marks split off by the decomposition are dropped here: "é" arrives as "e" and
        // U+0301, and "e" remains.
        const QChar::Category cat = c.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing)
            continue;
        if (cat == QChar::Other_Control || cat == QChar::Other_Format)
            continue;
        result.append(QLatin1Char('?'));
    }
    return result;
}

bool UsesNonLatinCharacters(const QString& localeId)
{
    const QString first = localeId.left(2).toLower();
    return first == QLatin1String("zh") || first == QLatin1String("he") || first == QLatin1String("ru") ||
           first == QLatin1String("th");
}

QString UTF8StringValue(const QByteArray& value)
{
    return QString::fromUtf8(value);
}

QString UTF8StringValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value.toString();
}

QString Type(const std::exception& error)
{
    // std::exception is polymorphic, so typeid gives the class of the object thrown, not of the
    // reference.
    const char* mangled = typeid(error).name();
    if (!mangled || !*mangled)
        return QString();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || !demangled) {
        std::free(demangled);
        return QString();
    }
    // The demangled text is allocated with malloc, so it is copied first and then released with
    // free, not delete.
    QString name = QString::fromUtf8(demangled);
    std::free(demangled);
    return name.replace(QLatin1String("::"), QLatin1String("."));
}

QRectF Rect(const QScreen* screen)
{
    return QRectF(screen->geometry());
}

QList<int> OverlappingScreens(const QRectF& window, const QList<QRectF>& screens)
{
    QList<std::pair<double, int>> hits;
    // Walking backwards keeps ties in screen order. With equal overlaps on screens 0 and 1, hits
    // holds 1, 0; the stable sort leaves that alone, and reading from the end gives 0, 1.
    for (qsizetype i = screens.size() - 1; i >= 0; --i) {
        const QRectF& s = screens.at(i);
        const bool overlap = s.right() > window.left() && window.right() > s.left() &&
                             s.bottom() > window.top() && window.bottom() > s.top();
        if (!overlap)
            continue;
        const QRectF both = s.intersected(window);
        hits.append({both.width() * both.height(), int(i)});
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<int> order;
    for (auto it = hits.crbegin(); it != hits.crend(); ++it)
        order.append(it->second);
    return order;
}

QList<QScreen*> Screens(const QRectF& window)
{
    // Qt owns these screens; callers must not delete them.
    const QList<QScreen*> all = QGuiApplication::screens();
    QList<QRectF> rects;
    for (const QScreen* s : all)
        rects.append(Rect(s));
    QList<QScreen*> result;
    for (int index : OverlappingScreens(window, rects))
        result.append(all.at(index));
    return result;
}

void CopyCorners(QPainter*, const QImage&, double, double, double) {}

} // namespace ExtensionModule
