#include "ui/mainwindow/service/LogRowsJson.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// True when the bytes are well-formed UTF-8 that a text read from them
// gives back unchanged. Anything else (a damaged sequence, or a leading
// byte-order mark, which reading drops) is written through a text, so that
// every value is written as its text would be.
bool readsBackUnchanged(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The lead byte gives the length and the range of the next byte.
        qsizetype length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0; // no overlong forms
            else if (c == 0xED)
                high = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F; // nothing beyond U+10FFFF
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (qsizetype i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += length;
    }
    return true;
}

// What a byte asks of a value: nothing (printable ASCII but the quote and
// the backslash), an escape, a line end to replace, or a look at its UTF-8.
enum ByteNeeds : unsigned { Nothing = 0, Escape = 1, LineEnd = 2, NotAscii = 4 };

constexpr std::array<unsigned char, 256> byteNeeds = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[size_t(c)] = Escape;
    table['\r'] = table['\n'] = LineEnd;
    table['"'] = table['\\'] = Escape;
    for (int c = 0x80; c < 0x100; ++c)
        table[size_t(c)] = NotAscii;
    return table;
}();

// True when none of the eight bytes needs anything (may answer false for
// such bytes too).
bool plainWord(quint64 x)
{
    constexpr quint64 ones = ~quint64(0) / 255, highs = ones * 0x80;
    const auto hasZero = [](quint64 v) { return (v - ones) & ~v & highs; };
    const quint64 control = (x - ones * 0x20) & ~x & highs;
    return ((x & highs) | control | hasZero(x ^ (ones * '"')) | hasZero(x ^ (ones * '\\'))) == 0;
}

// What the bytes of a value ask for, together.
unsigned needsOf(QByteArrayView bytes)
{
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    for (quint64 word; i + 8 <= size; i += 8) {
        std::memcpy(&word, data + i, sizeof word);
        if (!plainWord(word))
            break;
    }
    unsigned needs = Nothing;
    for (; i < size; ++i)
        needs |= byteNeeds[data[i]];
    return needs;
}

} // namespace

void LogRowsJson::add(const QList<QByteArray>& fields)
{
    // Each value's opening quote comes with its member name, its closing
    // quote with the next one's.
    static constexpr std::array<QByteArrayView, 5> openings = {
        QByteArrayView(R"({"Date":")"), QByteArrayView(R"(","Event":")"), QByteArrayView(R"(","Device":")"),
        QByteArrayView(R"(","DeviceID":")"), QByteArrayView(R"(","Level":")")};
    if (mCount > 0)
        put(",");
    for (size_t i = 0; i < openings.size(); ++i) {
        put(openings[i]);
        addValue(fields[qsizetype(i)]);
    }
    put(R"("})");
    ++mCount;
}

void LogRowsJson::addValue(const QByteArray& field)
{
    const unsigned needs = needsOf(field);
    if (needs == Nothing) {
        put(field);
        return;
    }
    if ((needs & NotAscii) && !readsBackUnchanged(field)) {
        QString value = QString::fromUtf8(field);
        value.replace(QLatin1String("\r\n"), QLatin1String("|"));
        value.replace(QLatin1Char('\r'), QLatin1Char('|'));
        value.replace(QLatin1Char('\n'), QLatin1Char('|'));
        putEscaped(value.toUtf8());
        return;
    }
    if (!(needs & LineEnd)) {
        putEscaped(field);
        return;
    }
    const char* const data = field.constData();
    const qsizetype size = field.size();
    mJoined.resize(0);
    qsizetype from = 0; // start of the bytes not copied yet
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        mJoined.append(data + from, i - from).append('|');
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n')
            ++i;
        from = i + 1;
    }
    mJoined.append(data + from, size - from);
    if (needs & Escape)
        putEscaped(mJoined);
    else
        put(mJoined);
}

void LogRowsJson::put(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    if (mText.size() - mUsed < bytes.size())
        mText.resize(std::max(2 * mText.size(), mUsed + bytes.size() + 4096));
    std::memcpy(mText.data() + mUsed, bytes.data(), size_t(bytes.size()));
    mUsed += bytes.size();
}

void LogRowsJson::putEscaped(QByteArrayView utf8)
{
    const qsizetype room = mText.size();
    mText.resize(mUsed);
    OrderedJson::appendEscaped(mText, utf8);
    mUsed = mText.size();
    mText.resize(std::max(room, mUsed));
}

OrderedJson LogRowsJson::take()
{
    mText.resize(std::exchange(mUsed, 0));
    mText.squeeze();
    const qsizetype count = std::exchange(mCount, 0);
    return OrderedJson::writtenArray(std::exchange(mText, QByteArray()), count);
}
