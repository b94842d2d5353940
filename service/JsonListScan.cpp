#include "service/JsonListScan.h"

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

// Reads "[" + run + "]"; none when it does not parse or holds another
// number of elements than the scan found.
std::optional<QJsonArray> parseRun(const QByteArray& text, qsizetype count)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != count)
        return std::nullopt;
    return document.array();
}

unsigned defaultThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

} // namespace

JsonListParse::JsonListParse(QByteArray outer, QList<QByteArray> lists, qsizetype elementsPerSlice, unsigned threads)
    : mScan(outer, lists, elementsPerSlice), mOuter(std::move(outer)), mLists(std::move(lists)),
      mThreads(threads > 0 ? threads : defaultThreads())
{
}

JsonListParse::~JsonListParse()
{
    {
        const std::lock_guard<std::mutex> held(mLock);
        mStop = true;
        mJobs.clear();
    }
    mWake.notify_all();
    for (std::thread& worker : mWorkers)
        worker.join();
}

void JsonListParse::Feed(const QByteArray& text, qsizetype size)
{
    const qsizetype from = text.size() - size;
    mScan.Feed(text.constData() + from, size, [&](const JsonListScan::Slice& slice) {
        Job job;
        job.index = mSlices.size();
        job.count = slice.count;
        job.text.reserve(slice.end - slice.begin + 2);
        job.text.append('[').append(text.constData() + slice.begin, slice.end - slice.begin).append(']');
        mSlices.append(slice);
        {
            const std::lock_guard<std::mutex> held(mLock);
            if (mFailed)
                return;
            mJobs.push_back(std::move(job));
            if (mWorkers.size() < mThreads && mBusy + qsizetype(mJobs.size()) > qsizetype(mWorkers.size()))
                mWorkers.emplace_back([this] { work(); });
        }
        mWake.notify_one();
    });
}

// Takes a waiting run, parses it without the lock and keeps the outcome.
// False when none waits.
bool JsonListParse::runOne(std::unique_lock<std::mutex>& held)
{
    if (mJobs.empty() || mFailed)
        return false;
    Job job = std::move(mJobs.back());
    mJobs.pop_back();
    ++mBusy;
    held.unlock();
    std::optional<QJsonArray> part = parseRun(job.text, job.count);
    job.text = QByteArray();
    held.lock();
    --mBusy;
    if (!part) {
        mFailed = true;
        mJobs.clear();
    } else {
        if (mParts.size() <= size_t(job.index))
            mParts.resize(size_t(job.index) + 1);
        mParts[size_t(job.index)] = std::move(*part);
    }
    mIdle.notify_all();
    return true;
}

void JsonListParse::work()
{
    std::unique_lock<std::mutex> held(mLock);
    for (;;) {
        mWake.wait(held, [this] { return mStop || !mJobs.empty(); });
        if (mStop)
            return;
        runOne(held);
    }
}

std::optional<QJsonObject> JsonListParse::Finish(const QByteArray& text)
{
    const bool sure = mScan.Finish();
    {
        std::unique_lock<std::mutex> held(mLock);
        if (!sure)
            mJobs.clear();
        // Runs that no worker has taken yet are parsed here too.
        while (runOne(held)) {
        }
        mIdle.wait(held, [this] { return mBusy == 0; });
        if (!sure || mFailed)
            return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument rest = QJsonDocument::fromJson(mScan.Rest(text), &error);
    if (error.error != QJsonParseError::NoError || !rest.isObject())
        return std::nullopt;
    QJsonObject answer = rest.object();
    const QList<std::optional<JsonListScan::Span>>& spans = mScan.Spans();
    if (std::none_of(spans.cbegin(), spans.cend(), [](const auto& span) { return bool(span); }))
        return answer;
    mParts.resize(size_t(mSlices.size()));
    const QString outerKey = QString::fromUtf8(mOuter);
    QJsonObject inner = answer.value(outerKey).toObject();
    for (qsizetype list = 0; list < mLists.size(); ++list) {
        if (!spans[list])
            continue;
        QJsonArray whole;
        for (qsizetype i = 0; i < mSlices.size(); ++i)
            if (mSlices[i].list == list)
                for (const QJsonValue& element : std::as_const(mParts[size_t(i)]))
                    whole.append(element);
        inner.insert(QString::fromUtf8(mLists[list]), whole);
    }
    mParts.clear();
    answer.insert(outerKey, inner);
    return answer;
}

std::optional<QJsonObject> JsonListScan::ParseObject(const QByteArray& text, const QByteArray& outer,
                                                     const QList<QByteArray>& lists, qsizetype elementsPerSlice)
{
    JsonListParse parse(outer, lists, elementsPerSlice);
    parse.Feed(text, text.size());
    return parse.Finish(text);
}
