#pragma once
// Reading the web service's JSON answers: values with their defaults and the
// conversions the answers need. A value of the wrong type, or a text that is
// not the number or date it must be, throws a RuntimeException, which fails
// the answer.
#include "platform/RuntimeException.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace ServiceJson {

// Missing or null: the default.
QString readText(const QJsonObject& object, const QString& key, const QString& fallback = QString());
qint64 readInteger(const QJsonObject& object, const QString& key, qint64 fallback);
bool readBoolean(const QJsonObject& object, const QString& key, bool fallback);
// An object or an array; missing or null gives an undefined value.
QJsonValue readNode(const QJsonObject& object, const QString& key);

// A decimal whole number, blanks around it allowed; an empty text is 0.
qint64 integerFromText(const QString& text);
// Numbers separated by ","; empty pieces are skipped.
QJsonArray integerListFromText(const QString& text);
// No date for an empty text; otherwise the SQL date-time or date form, or
// ISO 8601, in local time.
std::optional<QDateTime> dateFromText(const QString& text);

// Compact JSON text of a node.
QString compactText(const QJsonValue& value);

} // namespace ServiceJson
