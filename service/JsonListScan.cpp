#include "service/JsonListScan.h"

#include "core/RunShares.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where a bare word (number, true, false, null) ends.
bool endsWord(char c)
{
    switch (c) {
    case ' ': case '\t': case '\n': case '\r':
    case ',': case ':': case '[': case ']': case '{': case '}': case '"':
        return true;
    default:
        return false;
    }
}

// Keys longer than this name nothing the scan looks for.
constexpr qsizetype kLongestKey = 256;
constexpr int kDeepestValue = 64;

} // namespace

JsonListScan::JsonListScan(QByteArray outer, QList<QByteArray> lists, qsizetype elementsPerSlice)
    : mOuter(std::move(outer)), mLists(std::move(lists)), mPerSlice(std::max<qsizetype>(1, elementsPerSlice))
{
    mSpans.resize(mLists.size());
}

void JsonListScan::Feed(const char* data, qsizetype size, const std::function<void(const Slice&)>& sliceDone)
{
    const char* p = data;
    const char* const end = data + size;
    const qsizetype base = mOffset;
    mOffset += size;
    while (p < end && !mUnsure) {
        if (mInString) {
            // Most of the text is strings: skipped to the next quote or escape.
            if (mEscape) {
                mEscape = false;
                ++p;
                continue;
            }
            while (p < end && *p != '"' && *p != '\\')
                ++p;
            if (p == end)
                break;
            if (*p == '\\') {
                mEscape = true;
                ++p;
                continue;
            }
            mInString = false;
            if (mOpaqueDepth == 0)
                endValue(base + (p - data) + 1, sliceDone);
            ++p;
            continue;
        }
        step(*p, base + (p - data), sliceDone);
        ++p;
    }
}

void JsonListScan::step(char c, qsizetype at, const std::function<void(const Slice&)>& sliceDone)
{
    if (mOpaqueDepth > 0) {
        if (c == '"') {
            mInString = true;
        } else if (c == '{' || c == '[') {
            // Nested deeper than any answer is, perhaps past what the parser
            // takes: only the whole parse may judge it.
            if (++mOpaqueDepth > kDeepestValue)
                unsure();
        } else if (c == '}' || c == ']') {
            if (--mOpaqueDepth == 0)
                endValue(at + 1, sliceDone);
        }
        return;
    }
    if (mInWord) {
        if (!endsWord(c))
            return;
        mInWord = false;
        endValue(at, sliceDone);
    }
    if (mFrames.isEmpty()) {
        if (isSpace(c))
            return;
        if (!mStarted && c == '{') {
            mStarted = true;
            Frame top{Role::Top, State::KeyOrClose};
            top.seen.resize(1);
            mFrames.append(std::move(top));
            return;
        }
        unsure(); // anything but white space around the object
        return;
    }
    Frame& f = mFrames.last();
    const bool isObject = f.role != Role::List;
    switch (f.state) {
    case State::InKey:
        if (mEscape) {
            mEscape = false;
        } else if (c == '\\') {
            mEscape = true;
            f.keyEscaped = true;
        } else if (c == '"') {
            f.state = State::Colon;
        } else if (f.key.size() < kLongestKey) {
            f.key.append(c);
        }
        return;
    case State::KeyOrClose:
    case State::Key:
        if (isSpace(c))
            return;
        if (c == '"') {
            f.state = State::InKey;
            f.key.clear();
            f.keyEscaped = false;
            return;
        }
        if (c == '}' && f.state == State::KeyOrClose)
            break; // an empty object, closed below
        unsure();
        return;
    case State::Colon:
        if (isSpace(c))
            return;
        if (c == ':')
            f.state = State::Value;
        else
            unsure();
        return;
    case State::Value:
    case State::ValueOrClose:
        if (isSpace(c))
            return;
        if (c == ']' && f.state == State::ValueOrClose)
            break; // an empty list, closed below
        beginValue(c, at);
        return;
    case State::AfterValue:
        if (isSpace(c))
            return;
        if (c == ',') {
            f.state = isObject ? State::Key : State::Value;
            return;
        }
        if (c == (isObject ? '}' : ']'))
            break; // closed below
        unsure();
        return;
    case State::InValue:
        unsure(); // cannot happen: the value's own state reads it
        return;
    }

    // The frame closes at `at`.
    if (f.role == Role::List) {
        emitSlice(sliceDone);
        mSpans[f.list]->close = at;
    }
    mFrames.removeLast();
    if (mFrames.isEmpty())
        mEnded = true;
    else
        endValue(at + 1, sliceDone);
}

void JsonListScan::beginValue(char c, qsizetype at)
{
    Frame& f = mFrames.last();
    if (f.role == Role::List && mSliceBegin < 0)
        mSliceBegin = at;
    int wanted = -1; // the list this key names (Role::Outer), or 0 for the outer key (Role::Top)
    if (f.role != Role::List) {
        if (f.keyEscaped) {
            unsure(); // it might read as one of the keys looked for
            return;
        }
        if (f.role == Role::Top) {
            wanted = f.key == mOuter ? 0 : -1;
        } else {
            const qsizetype i = mLists.indexOf(f.key);
            wanted = int(i);
        }
        if (wanted >= 0) {
            if (f.seen[wanted]) {
                unsure(); // the parser, not the scan, says which one counts
                return;
            }
            f.seen[wanted] = true;
        }
    }
    f.state = State::InValue;
    if (wanted >= 0 && f.role == Role::Top && c == '{') {
        Frame outer{Role::Outer, State::KeyOrClose};
        outer.seen.resize(mLists.size());
        mFrames.append(std::move(outer));
        return;
    }
    if (wanted >= 0 && f.role == Role::Outer && c == '[') {
        Frame list{Role::List, State::ValueOrClose};
        list.list = wanted;
        mSpans[wanted] = Span{at, -1};
        mFrames.append(std::move(list));
        return;
    }
    if (c == '"') {
        mInString = true;
    } else if (c == '{' || c == '[') {
        mOpaqueDepth = 1;
    } else if (endsWord(c)) {
        unsure(); // a comma, colon or closing bracket where a value belongs
    } else {
        mInWord = true;
    }
}

void JsonListScan::endValue(qsizetype end, const std::function<void(const Slice&)>& sliceDone)
{
    Frame& f = mFrames.last();
    f.state = State::AfterValue;
    if (f.role != Role::List)
        return;
    mSliceEnd = end;
    if (++mSliceCount >= mPerSlice)
        emitSlice(sliceDone);
}

void JsonListScan::emitSlice(const std::function<void(const Slice&)>& sliceDone)
{
    if (mSliceCount == 0)
        return;
    const Slice slice{mFrames.last().list, mSliceBegin, mSliceEnd, mSliceCount};
    mSliceBegin = -1;
    mSliceCount = 0;
    if (sliceDone)
        sliceDone(slice);
}

bool JsonListScan::Finish()
{
    if (mInWord || mInString || mOpaqueDepth > 0 || !mEnded)
        unsure();
    return !mUnsure;
}

QByteArray JsonListScan::Rest(const QByteArray& text) const
{
    QList<Span> spans;
    for (const std::optional<Span>& span : mSpans)
        if (span && span->close > span->open)
            spans.append(*span);
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.open < b.open; });
    QByteArray rest;
    qsizetype from = 0;
    for (const Span& span : spans) {
        rest.append(text.constData() + from, span.open + 1 - from);
        from = span.close;
    }
    rest.append(text.constData() + from, text.size() - from);
    return rest;
}

namespace {

// Each slice read as the array "[" + slice + "]"; none when one does not
// parse or holds another number of elements than the scan found.
std::optional<QList<QJsonArray>> parseSlices(const QByteArray& text, const QList<JsonListScan::Slice>& slices)
{
    QList<QJsonArray> parts(slices.size());
    std::atomic<bool> failed{false};
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = unsigned(std::clamp<qsizetype>(slices.size() / 4, 1, std::min(hw, 8u)));
    RunShares(threads, [&](unsigned t) {
        QByteArray part;
        for (qsizetype i = t; i < slices.size() && !failed; i += threads) {
            const JsonListScan::Slice& slice = slices[i];
            part.resize(0);
            part.reserve(slice.end - slice.begin + 2);
            part.append('[').append(text.constData() + slice.begin, slice.end - slice.begin).append(']');
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(part, &error);
            if (error.error != QJsonParseError::NoError || !document.isArray()
                || document.array().size() != slice.count) {
                failed = true;
                return;
            }
            parts[i] = document.array();
        }
    });
    if (failed)
        return std::nullopt;
    return parts;
}

} // namespace

std::optional<QJsonObject> JsonListScan::ParseObject(const QByteArray& text, const QByteArray& outer,
                                                     const QList<QByteArray>& lists, qsizetype elementsPerSlice)
{
    JsonListScan scan(outer, lists, elementsPerSlice);
    QList<Slice> slices;
    scan.Feed(text.constData(), text.size(), [&slices](const Slice& s) { slices.append(s); });
    if (!scan.Finish())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument rest = QJsonDocument::fromJson(scan.Rest(text), &error);
    if (error.error != QJsonParseError::NoError || !rest.isObject())
        return std::nullopt;
    std::optional<QList<QJsonArray>> parts = parseSlices(text, slices);
    if (!parts)
        return std::nullopt;
    QJsonObject answer = rest.object();
    if (std::none_of(scan.Spans().cbegin(), scan.Spans().cend(), [](const auto& span) { return bool(span); }))
        return answer;
    const QString outerKey = QString::fromUtf8(outer);
    QJsonObject inner = answer.value(outerKey).toObject();
    for (qsizetype list = 0; list < lists.size(); ++list) {
        if (!scan.Spans()[list])
            continue;
        QJsonArray whole;
        for (qsizetype i = 0; i < slices.size(); ++i)
            if (slices[i].list == list)
                for (const QJsonValue& element : std::as_const((*parts)[i]))
                    whole.append(element);
        inner.insert(QString::fromUtf8(lists[list]), whole);
    }
    answer.insert(outerKey, inner);
    return answer;
}
