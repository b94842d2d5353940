#include "platform/JsonNode.h"

#include "platform/RuntimeException.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

JsonNode::JsonNode(QJsonValue value, QList<QString> keys, QList<JsonRuns> runs)
    : mValue(std::move(value)), mKeys(std::move(keys)), mRuns(std::move(runs))
{
}

QList<QJsonValue> JsonNode::Elements(const JsonRun& run)
{
    if (run.read)
        throw RuntimeException(QStringLiteral("A part of a list was read as it arrived and holds no text"), -1);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.text, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != run.count)
        throw RuntimeException(QStringLiteral("A part of a list does not parse"), -1);
    const QJsonArray elements = document.array();
    return QList<QJsonValue>(elements.begin(), elements.end());
}

QJsonValue JsonNode::Whole() const
{
    if (mKeys.isEmpty())
        return mValue;
    QJsonObject object = mValue.toObject();
    for (qsizetype i = 0; i < mKeys.size(); ++i) {
        QJsonArray whole;
        for (const JsonRun& run : mRuns[i])
            for (const QJsonValue& element : Elements(run))
                whole.append(element);
        object.insert(mKeys[i], whole);
    }
    return object;
}

std::optional<JsonRuns> JsonNode::TakeRuns(const QString& key)
{
    const qsizetype i = mKeys.indexOf(key);
    if (i < 0)
        return std::nullopt;
    JsonRuns runs = std::move(mRuns[i]);
    mRuns.removeAt(i);
    mKeys.removeAt(i);
    return runs;
}
