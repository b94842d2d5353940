/*
 * Keeps a JSON value whose large lists may be held apart as runs, each run being the text of an
 * array with its element count, and parses that text only on request. Whole() puts every list
 * still held back into the object, while TakeRuns() hands one list's runs over and forgets them.
 * Malformed or already read runs end in a RuntimeException.
 */
#include "platform/JsonNode.h"

#include "platform/RuntimeException.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

JsonNode::JsonNode(QJsonValue value, QList<QString> keys, QList<JsonRuns> runs)
    : mValue(std::move(value)), mKeys(std::move(keys)), mRuns(std::move(runs))
{
}

namespace {

// The elements of `text`, a JSON array that must hold `count` of them.
QList<QJsonValue> parseElements(const QByteArray& text, qsizetype count)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // The count check also catches text that parses but holds more or fewer elements than its run
    // claims.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != count)
        throw RuntimeException(QStringLiteral("A part of a list does not parse"), -1);
    const QJsonArray elements = document.array();
    return QList<QJsonValue>(elements.begin(), elements.end());
}

} // namespace

QList<QJsonValue> JsonNode::Elements(const JsonRun& run)
{
    if (run.read)
        throw RuntimeException(QStringLiteral("A part of a list was read as it arrived and holds no text"), -1);
    return parseElements(run.text, run.count);
}

QList<QJsonValue> JsonNode::Elements(const JsonRun& run, qsizetype from, qsizetype to)
{
    // The full range needs no comma positions, so it works for a run that is not Divisible too.
    if (from == 0 && to == run.count)
        return Elements(run);
    if (run.read)
        throw RuntimeException(QStringLiteral("A part of a list was read as it arrived and holds no text"), -1);
    if (from < 0 || from > to || to > run.count || !Divisible(run))
        throw RuntimeException(QStringLiteral("A part of a list cannot be parsed apart"), -1);
    // Must come before the offsets: from = to = 0 would index commas[-1].
    if (from == to)
        return {};
    // "[" + the elements' text + "]": after the comma before the first, up
    // to the comma after the last (or the run's own brackets).
    const qsizetype begin = from == 0 ? 1 : run.commas[size_t(from - 1)] + 1;
    // For "[1,22,3]" with commas at 2 and 5, elements 1 to 2 give begin 3 and end 5, hence "[22]".
    const qsizetype end = to == run.count ? run.text.size() - 1 : run.commas[size_t(to - 1)];
    if (begin < 1 || end < begin || end > run.text.size() - 1)
        throw RuntimeException(QStringLiteral("A part of a list does not parse"), -1);
    QByteArray part;
    part.reserve(end - begin + 2);
    part.append('[').append(run.text.constData() + begin, end - begin).append(']');
    return parseElements(part, to - from);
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
    // Both lists shrink at the same index, since mRuns[i] belongs to mKeys[i].
    mRuns.removeAt(i);
    mKeys.removeAt(i);
    return runs;
}
