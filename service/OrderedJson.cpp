#include "service/OrderedJson.h"

#include <QLocale>

#include <cmath>

OrderedJson OrderedJson::object(std::initializer_list<Member> members)
{
    OrderedJson o;
    o.mKind = Kind::Object;
    for (const Member& m : members)
        o.insert(m.first, m.second);
    return o;
}

OrderedJson OrderedJson::array(std::initializer_list<OrderedJson> items)
{
    OrderedJson a;
    a.mKind = Kind::Array;
    for (const OrderedJson& item : items)
        a.mItems.append(item);
    return a;
}

void OrderedJson::insert(const QString& key, const OrderedJson& value)
{
    if (mKind != Kind::Object)
        *this = object();
    const qsizetype at = mKeys.indexOf(key);
    if (at >= 0) {
        mItems[at] = value;
        return;
    }
    mKeys.append(key);
    mItems.append(value);
}

OrderedJson OrderedJson::value(const QString& key) const
{
    const qsizetype at = mKeys.indexOf(key);
    return at >= 0 ? mItems.at(at) : OrderedJson();
}

OrderedJson OrderedJson::take(const QString& key)
{
    const qsizetype at = mKeys.indexOf(key);
    if (at < 0)
        return {};
    mKeys.removeAt(at);
    return mItems.takeAt(at);
}

void OrderedJson::append(const OrderedJson& item)
{
    if (mKind != Kind::Array)
        *this = array();
    mItems.append(item);
}

QString OrderedJson::toText() const
{
    switch (mKind) {
    case Kind::Null:
        return QString();
    case Kind::Text:
        return mText;
    default:
        return QString::fromUtf8(toCompactJson());
    }
}

QByteArray OrderedJson::toCompactJson() const
{
    QByteArray out;
    write(out);
    return out;
}

QByteArray OrderedJson::quoted(const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xF];
            } else {
                out += c; // UTF-8 passes unchanged
            }
        }
    }
    out += '"';
    return out;
}

void OrderedJson::write(QByteArray& out) const
{
    switch (mKind) {
    case Kind::Null:
        out += "null";
        return;
    case Kind::Boolean:
        out += mBoolean ? "true" : "false";
        return;
    case Kind::Integer:
        out += QByteArray::number(mInteger);
        return;
    case Kind::Double:
        if (!std::isfinite(mDouble))
            out += "null";
        else
            out += QByteArray::number(mDouble, 'g', QLocale::FloatingPointShortest);
        return;
    case Kind::Text:
        out += quoted(mText);
        return;
    case Kind::Array:
        out += '[';
        for (qsizetype i = 0; i < mItems.size(); ++i) {
            if (i > 0)
                out += ',';
            mItems[i].write(out);
        }
        out += ']';
        return;
    case Kind::Object:
        out += '{';
        for (qsizetype i = 0; i < mItems.size(); ++i) {
            if (i > 0)
                out += ',';
            out += quoted(mKeys[i]);
            out += ':';
            mItems[i].write(out);
        }
        out += '}';
        return;
    }
}

bool OrderedJson::operator==(const OrderedJson& other) const
{
    return toCompactJson() == other.toCompactJson();
}
