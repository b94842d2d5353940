#pragma once
// A JSON value whose long arrays may still be held as the text they came in.
// Parsed, each element of such an array is a container of its own whose
// storage is rounded up to a power of two: about twice the text. A large
// answer of the web service keeps the elements of its long lists as text, in
// runs known to parse, until the one reader that takes them parses a run at
// a time and lets it go.
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the one reader of a list made of a run of its elements while the
// answer was still arriving; `bytes` is about the memory it holds. Not
// `whole`: the reader gave up part way, once it knew the run parses; the
// run then stays text.
struct JsonRunRead {
    virtual ~JsonRunRead() = default;
    qsizetype bytes = 0;
    bool whole = true;
};

// Some consecutive elements of an array: "[" + their text + "]", a JSON
// array of `count` elements that is known to parse. Or, once `read` is set,
// what the list's reader made of them: the text is gone then.
struct JsonRun {
    QByteArray text;
    qsizetype count = 0;
    std::shared_ptr<JsonRunRead> read;
    // Where known (count - 1 of them): the offsets in `text` of the commas
    // between the elements, so that a part of the run parses apart.
    std::vector<qint32> commas;
};
using JsonRuns = QList<JsonRun>;

// Reads a run as it arrives (one thread at a time; `first` is the position
// of its first element in the list), and gives up between two elements once
// `giveUp` is set. None when the run does not parse as an array of `count`
// elements.
using JsonRunReader =
    std::function<std::shared_ptr<JsonRunRead>(const JsonRun& run, qsizetype first, const std::atomic<bool>& giveUp)>;

class JsonNode {
public:
    JsonNode() = default;
    // A plain value: nothing is held as text.
    JsonNode(QJsonValue value) : mValue(std::move(value)) {} // NOLINT: a plain value converts
    JsonNode(const QJsonObject& object) : mValue(object) {}   // NOLINT: so does an object
    // `value` is an object holding an empty array under each of `keys`; the
    // elements of the one under keys[i] are those of runs[i].
    JsonNode(QJsonValue value, QList<QString> keys, QList<JsonRuns> runs);

    bool isUndefined() const { return mValue.isUndefined(); }
    // The value with the arrays held as text left empty.
    const QJsonValue& Value() const { return mValue; }
    // The whole value, every array held as text parsed into its place.
    QJsonValue Whole() const;
    // Whether the array under `key` is held as text.
    bool HoldsRuns(const QString& key) const { return mKeys.contains(key); }
    // Takes the runs of the array under `key` out of this node (none when
    // it is not held as text).
    std::optional<JsonRuns> TakeRuns(const QString& key);

    // The elements of runs, parsed (a run that does not parse throws
    // RuntimeException; it cannot happen to runs made by the answer's parse;
    // nor can a run already read, which has no text left, be parsed).
    static QList<QJsonValue> Elements(const JsonRun& run);
    // Its elements [from, to) alone, which takes the run's commas (or the
    // whole run).
    static QList<QJsonValue> Elements(const JsonRun& run, qsizetype from, qsizetype to);
    // Whether the run's commas are known, so that a part of it parses apart.
    static bool Divisible(const JsonRun& run) { return qsizetype(run.commas.size()) == run.count - 1; }

private:
    QJsonValue mValue;
    QList<QString> mKeys;
    QList<JsonRuns> mRuns;
};
