/*
 * Turns loosely typed JSON members and texts into Qt values, accepting a value sent in another
 * JSON type where the conversion is clear. The object readers look up the key, settle the absent
 * case first, then try one JSON type after another; what matches none ends in the same exception.
 * The text converters work on strings already read, so a caller can chain them after readText.
 * Nothing is kept between calls.
 */
#include "service/ServiceJson.h"

#include <QJsonDocument>

#include <cmath>

namespace ServiceJson {

namespace {
RuntimeException wrongType(const QString& key, const char* wanted)
{
    return RuntimeException(QStringLiteral("\"%1\" is not %2").arg(key, QString::fromLatin1(wanted)), -1);
}

bool absent(const QJsonValue& v)
{
    // Looking up a missing key gives Undefined, an explicit null gives Null.
    return v.isUndefined() || v.isNull();
}
} // namespace

QString readText(const QJsonObject& object, const QString& key, const QString& fallback)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return fallback;
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (v.isDouble()) {
        const double d = v.toDouble();
        // QString::number on a double keeps six significant digits, so 1234567 would become
        // "1.23457e+06"; going through qint64 gives "1234567". Below 9.0e15, under 2^53, a double
        // holds whole numbers exactly.
        return d == std::floor(d) && std::abs(d) < 9.0e15 ? QString::number(qint64(d)) : QString::number(d);
    }
    throw wrongType(key, "a text");
}

qint64 readInteger(const QJsonObject& object, const QString& key, qint64 fallback)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return fallback;
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Checked before the cast, which is undefined for a double outside qint64's range. 12.5 is
        // refused, not rounded.
        if (d != std::floor(d) || std::abs(d) > 9.0e15)
            throw wrongType(key, "a whole number");
        return qint64(d);
    }
    if (v.isString()) {
        bool ok = false;
        // An empty text fails here and throws, whereas integerFromText makes it 0.
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    throw wrongType(key, "a whole number");
}

bool readBoolean(const QJsonObject& object, const QString& key, bool fallback)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return fallback;
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0;
    if (v.isString()) {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    throw wrongType(key, "true or false");
}

QJsonValue readNode(const QJsonObject& object, const QString& key)
{
    const QJsonValue v = object.value(key);
    // Null becomes undefined too, so callers need only test isUndefined().
    if (absent(v))
        return QJsonValue(QJsonValue::Undefined);
    if (v.isObject() || v.isArray())
        return v;
    throw wrongType(key, "an object or an array");
}

qint64 integerFromText(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    // Also reached when the number overflows qint64.
    if (!ok)
        throw RuntimeException(QStringLiteral("\"%1\" is not a whole number").arg(text), -1);
    return n;
}

QJsonArray integerListFromText(const QString& text)
{
    QJsonArray out;
    for (const QString& piece : text.split(u',')) {
        // Tested here because integerFromText would turn an empty piece into 0: "3,,5" gives [3,
        // 5], not [3, 0, 5].
        if (!piece.trimmed().isEmpty())
            out.append(integerFromText(piece));
    }
    return out;
}

std::optional<QDateTime> dateFromText(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    for (const char* format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
        // The format must match the whole text; a date alone gives midnight local time.
        const QDateTime d = QDateTime::fromString(t, QString::fromLatin1(format));
        if (d.isValid())
            return d;
    }
    const QDateTime iso = QDateTime::fromString(t, Qt::ISODate);
    // A text with "Z" or an offset is shifted to local time here.
    if (iso.isValid())
        return iso.toLocalTime();
    throw RuntimeException(QStringLiteral("\"%1\" is not a date").arg(text), -1);
}

QString compactText(const QJsonValue& value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // QJsonDocument holds only an object or array, so single values take this way; null and
    // undefined give an empty text.
    return value.toVariant().toString();
}

} // namespace ServiceJson
