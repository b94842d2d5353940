#pragma once
// JSON that the program sends: values whose objects keep their members in the
// order they were set, written as compact text in that order. (QJsonObject
// sorts its members by name; the service reads some of ours in order.)
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <initializer_list>
#include <utility>

class OrderedJson {
public:
    enum class Kind { Null, Boolean, Integer, Double, Text, Array, Object };
    using Member = std::pair<QString, OrderedJson>;

    OrderedJson() = default;
    OrderedJson(bool value) : mKind(Kind::Boolean), mBoolean(value) {}
    OrderedJson(int value) : mKind(Kind::Integer), mInteger(value) {}
    OrderedJson(qint64 value) : mKind(Kind::Integer), mInteger(value) {}
    OrderedJson(double value) : mKind(Kind::Double), mDouble(value) {}
    OrderedJson(const QString& value) : mKind(Kind::Text), mText(value) {}
    OrderedJson(const char* utf8) : mKind(Kind::Text), mText(QString::fromUtf8(utf8)) {}

    // An object with these members, in this order (a repeated name keeps its
    // first place and its last value).
    static OrderedJson object(std::initializer_list<Member> members = {});
    static OrderedJson array(std::initializer_list<OrderedJson> items = {});
    // An array of count items that are already written as compact JSON
    // text, joined by "," and without the brackets. A large array built
    // that way costs its text only; it is written out as it was given.
    static OrderedJson writtenArray(QByteArray items, qsizetype count);

    Kind kind() const { return mKind; }
    bool isObject() const { return mKind == Kind::Object; }
    bool isArray() const { return mKind == Kind::Array; }

    // Objects: a new member goes last; an existing one keeps its place.
    // (Any other value becomes an empty object first; append likewise.)
    void insert(const QString& key, const OrderedJson& value);
    bool contains(const QString& key) const { return mKeys.contains(key); }
    OrderedJson value(const QString& key) const;
    // Removes a member and returns it (null when there is none).
    OrderedJson take(const QString& key);
    QStringList keys() const { return mKeys; }

    // Arrays.
    void append(const OrderedJson& item);
    // Members of an object or items of an array.
    qsizetype size() const { return mWrittenCount > 0 ? mWrittenCount : mItems.size(); }

    // A scalar as text (a number in its JSON form, true/false); "" for null,
    // the compact JSON text for an array or object.
    QString toText() const;
    // Compact JSON, UTF-8: no white space between tokens. Numbers that JSON
    // cannot hold (NaN, infinities) are written as null.
    QByteArray toCompactJson() const;

    // A JSON string literal of the text, quotes included.
    static QByteArray quoted(const QString& text);
    // Appends UTF-8 bytes as the inside of a string literal, without the
    // quotes: the bytes pass unchanged but for the escapes JSON requires, so
    // for the UTF-8 of a text this gives what quoted() gives for the text
    // between its quotes.
    static void appendEscaped(QByteArray& out, QByteArrayView utf8);

    bool operator==(const OrderedJson& other) const;

private:
    void write(QByteArray& out) const;

    Kind mKind = Kind::Null;
    bool mBoolean = false;
    qint64 mInteger = 0;
    double mDouble = 0.0;
    QString mText;
    QStringList mKeys;         // objects: member names, in order
    QList<OrderedJson> mItems; // objects: values (parallel to mKeys); arrays: items
    // Arrays made by writtenArray: their items' text and number (mItems
    // stays empty).
    QByteArray mWritten;
    qsizetype mWrittenCount = 0;
};
