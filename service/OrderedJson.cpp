/*
 * Builds JSON values in memory and writes them as compact UTF-8 text. An object is two parallel
 * lists, names and values, searched from the front, so the order of insertion is also the order of
 * output. An array is either a list of items or text that is already joined with commas. One
 * recursive writer appends to a single buffer, and comparison works on its output.
 */
#include "service/OrderedJson.h"

#include <QLocale>

#include <array>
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

OrderedJson OrderedJson::writtenArray(QByteArray items, qsizetype count)
{
    OrderedJson a = array();
    // A count of zero drops the text and leaves a plain empty array, since a positive
    // mWrittenCount is what marks the array as written. The count is taken as given: "1,2" has to
    // come with 2.
    if (count > 0) {
        a.mWritten = std::move(items);
        a.mWrittenCount = count;
    }
    return a;
}

void OrderedJson::insert(const QString& key, const OrderedJson& value)
{
    if (mKind != Kind::Object)
        *this = object();
    const qsizetype at = mKeys.indexOf(key);
    // Replacing only the value keeps both lists the same length, so an index into mKeys stays
    // valid for mItems.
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
    // A missing name and a stored null give the same result; contains() tells them apart.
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
    // A written array stays text: appending 3 to "1,2" gives "1,2,3" and a count of 3. Putting the
    // item into mItems instead would lose the comma between the two parts on output.
    if (mWrittenCount > 0) {
        mWritten += ',';
        item.write(mWritten);
        ++mWrittenCount;
        return;
    }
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
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    appendEscaped(out, utf8);
    out += '"';
    return out;
}

void OrderedJson::appendEscaped(QByteArray& out, QByteArrayView utf8)
{
    // What each byte becomes: 0 passes unchanged (UTF-8 too), 'u' is written
    // as \u00XX, any other letter follows a backslash.
    static constexpr auto escapes = [] {
        // The order matters: the loop first marks every control character for the long form, then
        // the lines below give some of them their short letters.
        std::array<char, 256> table{};
        for (int c = 0; c < 0x20; ++c)
            table[size_t(c)] = 'u';
        table['"'] = '"';
        table['\\'] = '\\';
        table['\b'] = 'b';
        table['\f'] = 'f';
        table['\n'] = 'n';
        table['\r'] = 'r';
        table['\t'] = 't';
        return table;
    }();
    static const char hex[] = "0123456789abcdef";
    const char* const data = utf8.data();
    const qsizetype size = utf8.size();
    qsizetype plain = 0; // start of the bytes not written yet
    for (qsizetype i = 0; i < size; ++i) {
        const auto u = static_cast<unsigned char>(data[i]);
        const char escape = escapes[u];
        if (escape == 0)
            continue;
        // Writes the run of plain bytes before the escape in one go. For a"b the quote at index 1
        // writes a, plain becomes 2, and the append after the loop writes b.
        out.append(data + plain, i - plain);
        plain = i + 1;
        if (escape == 'u') {
            const char code[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xF]};
            out.append(code, sizeof code);
        } else {
            const char code[] = {'\\', escape};
            out.append(code, sizeof code);
        }
    }
    out.append(data + plain, size - plain);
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
        // The shortest form has just enough digits to read back as the same double, so 0.1 stays
        // 0.1 and 1.0 is written as 1.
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
        // Either this text or mItems is empty, so no comma is needed between them.
        out += mWritten;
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

// Equality means equal text: the integer 1 equals the double 1.0, NaN equals null, and objects
// with the same members in another order differ.
bool OrderedJson::operator==(const OrderedJson& other) const
{
    return toCompactJson() == other.toCompactJson();
}
