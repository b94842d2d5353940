#pragma once
// Reading the items of the web service's library deliveries (content and
// translations). A value that is missing where it is required, or of the
// wrong kind, throws KeyNotFoundException / TypeMismatchException (-1).
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace ContentJson {

bool absent(const QJsonValue& value); // undefined or null
QJsonValue required(const QJsonObject& item, const QString& key);
// A whole number, given as a JSON number or as text holding one.
qint64 wholeNumber(const QJsonValue& value, const QString& key);
// Text, or a number written as text.
QString text(const QJsonValue& value, const QString& key);
QJsonArray listOf(const QJsonValue& value, const QString& name);
QJsonObject itemAt(const QJsonArray& list, qsizetype index);
// The item at `index` of a list, which must be an object.
QJsonObject itemObject(const QJsonValue& item, qsizetype index);

inline qint64 requiredNumber(const QJsonObject& item, const QString& key)
{
    return wholeNumber(required(item, key), key);
}
inline QString requiredText(const QJsonObject& item, const QString& key)
{
    return text(required(item, key), key);
}

} // namespace ContentJson
