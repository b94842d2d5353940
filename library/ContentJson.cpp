/*
 * Checks and converts single JSON values, so that a missing or wrongly typed one ends in an
 * exception naming its key or item index rather than in a silent default.
 */
#include "library/ContentJson.h"

#include "platform/RuntimeException.h"

#include <cmath>

namespace ContentJson {

bool absent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

QJsonValue required(const QJsonObject& item, const QString& key)
{
    // An absent key reads as Undefined, so a missing key and an explicit null fail alike.
    const QJsonValue value = item.value(key);
    if (absent(value))
        throw KeyNotFoundException(QStringLiteral("An item without \"%1\"").arg(key), -1);
    return value;
}

qint64 wholeNumber(const QJsonValue& value, const QString& key)
{
    bool ok = false;
    qint64 n = 0;
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The limit lies just below 2^53 (about 9.007e15), beyond which a double no longer holds
        // every whole number. 3.0 gives 3; 3.5 fails the comparison with its floor.
        ok = d == std::floor(d) && std::abs(d) <= 9.0e15;
        n = qint64(d);
    } else if (value.isString()) {
        // Numbers sent as text do not pass through a double, so they may use the full 64-bit
        // range; spaces around them are allowed.
        n = value.toString().trimmed().toLongLong(&ok);
    }
    if (!ok)
        throw TypeMismatchException(QStringLiteral("\"%1\" is not a whole number").arg(key), -1);
    return n;
}

QString text(const QJsonValue& value, const QString& key)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Whole values go through qint64 because number(double) keeps six significant digits by
        // default: 1234567 would become "1.23457e+06".
        return d == std::floor(d) && std::abs(d) < 9.0e15 ? QString::number(qint64(d)) : QString::number(d);
    }
    throw TypeMismatchException(QStringLiteral("\"%1\" is not a text").arg(key), -1);
}

QJsonArray listOf(const QJsonValue& value, const QString& name)
{
    if (!value.isArray())
        throw TypeMismatchException(QStringLiteral("\"%1\" is not a list").arg(name), -1);
    return value.toArray();
}

QJsonObject itemAt(const QJsonArray& list, qsizetype index)
{
    // An index outside the list reads as Undefined and so fails as not being an object.
    return itemObject(list[index], index);
}

QJsonObject itemObject(const QJsonValue& item, qsizetype index)
{
    if (!item.isObject())
        throw TypeMismatchException(QStringLiteral("Item %1 is not an object").arg(index), -1);
    return item.toObject();
}

} // namespace ContentJson
