#include "service/JsonListScan.h"

#include "platform/FreedMemory.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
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

// The first quote or backslash in [p, end), or end: vectorised searches
// instead of a test of every byte, since most of the text is the inside of
// long strings. They go a bounded piece at a time, so that a string full of
// escapes is not searched to its end again after each one.
const char* stringStop(const char* p, const char* end)
{
    constexpr qsizetype kPiece = 1024;
    while (p < end) {
        const char* const to = p + std::min<qsizetype>(kPiece, end - p);
        const auto* quote = static_cast<const char*>(std::memchr(p, '"', size_t(to - p)));
        const char* const until = quote ? quote : to;
        if (const auto* escape = static_cast<const char*>(std::memchr(p, '\\', size_t(until - p))))
            return escape;
        if (quote)
            return quote;
        p = to;
    }
    return end;
}

// The received text under the runs copied out is given back to the system
// this many bytes at a time; runs further apart than kLongestBetween are
// given back apart.
constexpr qsizetype kLetGoStep = 4 << 20;
constexpr qsizetype kLongestBetween = 4096;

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
            p = stringStop(p, end);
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
            if (!isObject && mSliceBegin >= 0) // not the comma after a slice's last element
                mSliceCommas.push_back(at);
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
    ++mSliceCount;
    if (mSliceCount >= mPerSlice
        || (mTaperLength > 0 && mSliceCount >= mTaperFewest
            && (end - mSliceBegin) * mTaperShares >= mTaperLength - end))
        emitSlice(sliceDone);
}

void JsonListScan::TaperTowards(qsizetype length, qsizetype shares, qsizetype fewest)
{
    mTaperLength = std::max<qsizetype>(length, 0);
    mTaperShares = std::max<qsizetype>(shares, 1);
    mTaperFewest = std::clamp<qsizetype>(fewest, 1, mPerSlice);
}

void JsonListScan::emitSlice(const std::function<void(const Slice&)>& sliceDone)
{
    if (mSliceCount == 0)
        return;
    const Slice slice{mFrames.last().list, mSliceBegin, mSliceEnd, mSliceCount, std::move(mSliceCommas)};
    mSliceBegin = -1;
    mSliceCount = 0;
    mSliceCommas.clear();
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

} // namespace

unsigned JsonListParse::DefaultThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

JsonListParse::JsonListParse(QByteArray outer, QList<QByteArray> lists, qsizetype elementsPerSlice, unsigned threads,
                             std::shared_ptr<KeptThreads> kept)
    : mScan(outer, lists, elementsPerSlice), mOuter(std::move(outer)), mLists(std::move(lists)),
      mThreads(threads > 0 ? threads : DefaultThreads()),
      mKept(kept ? std::move(kept) : std::make_shared<KeptThreads>("list parse"))
{
    mListed.resize(mLists.size());
}

JsonListParse::JsonListParse(QByteArray outer, QList<QByteArray> lists, qsizetype elementsPerSlice, Readers readers,
                             std::shared_ptr<KeptThreads> kept)
    : JsonListParse(std::move(outer), std::move(lists), elementsPerSlice, unsigned(readers.each.size()),
                    std::move(kept))
{
    mReadList = int(mLists.indexOf(readers.list));
    mReaders = std::move(readers.each);
    mReadBudget = readers.budget;
}

JsonListParse::~JsonListParse()
{
    std::unique_lock<std::mutex> held(mLock);
    mStop = true;
    mJobs.clear();
    mWake.notify_all();
    mWorkerEnded.wait(held, [this] { return mWorkersRunning == 0; });
}

void JsonListParse::ExpectLength(qsizetype length)
{
    // Two runs for each thread in what is still to come; at least a few
    // dozen elements to a run, as each costs a job and a hand-over of its own.
    constexpr qsizetype kFewestTapered = 32;
    mScan.TaperTowards(length, 2 * qsizetype(mThreads), kFewestTapered);
}

void JsonListParse::Feed(QByteArray& text, qsizetype size)
{
    const qsizetype from = text.size() - size;
    char* const bytes = text.data(); // the text's own (a shared one is copied first)
    mScan.Feed(bytes + from, size, [&](const JsonListScan::Slice& slice) {
        Job job;
        job.index = mSlices.size();
        job.first = mListed[slice.list];
        job.toRead = slice.list == mReadList;
        mListed[slice.list] += slice.count;
        job.run.count = slice.count;
        job.run.text.reserve(slice.end - slice.begin + 2);
        job.run.text.append('[').append(bytes + slice.begin, slice.end - slice.begin).append(']');
        job.run.commas.reserve(slice.commas.size());
        for (const qsizetype comma : slice.commas)
            job.run.commas.push_back(qint32(comma - slice.begin + 1));
        mSlices.append({slice.list, slice.begin, slice.end, slice.count, {}});
        // The run is its own now: the text under it is not read again
        // (restore() puts it back where the whole text must be parsed), and
        // it is given back with the runs before it in the list.
        if (mHeldFrom >= 0 && slice.list == mHeldList && slice.begin >= mHeldTo
            && slice.begin - mHeldTo <= kLongestBetween) {
            if (slice.begin > mHeldTo)
                mBetween.emplace_back(mHeldTo, QByteArray(bytes + mHeldTo, slice.begin - mHeldTo));
            mHeldTo = slice.end;
        } else {
            letGo(bytes);
            mHeldFrom = slice.begin;
            mHeldTo = slice.end;
            mHeldList = slice.list;
        }
        if (mHeldTo - mHeldFrom >= kLetGoStep)
            letGo(bytes);
        {
            const std::lock_guard<std::mutex> held(mLock);
            // The text is shared with the job, not copied; the commas are
            // for the list's reader after the parse, not for the job.
            mRuns.append({job.run.text, job.run.count, nullptr, std::move(job.run.commas)});
            if (mFailed)
                return;
            mJobs.push_back(std::move(job));
            if (mWorkers < mThreads && mBusy + qsizetype(mJobs.size()) > qsizetype(mWorkers)) {
                const JsonRunReader* reader = mWorkers < mReaders.size() ? &mReaders[mWorkers] : nullptr;
                ++mWorkers;
                ++mWorkersRunning;
                try {
                    mKept->Run([this, reader] { work(reader); });
                } catch (const std::system_error&) {
                    // No thread for it: the workers there are, or Finish, take its runs.
                    --mWorkers;
                    --mWorkersRunning;
                }
            }
        }
        mWake.notify_one();
    });
}

void JsonListParse::letGo(char* bytes)
{
    if (mHeldFrom >= 0)
        ReleasePages(bytes + mHeldFrom, bytes + mHeldTo);
    mHeldFrom = -1;
}

// Takes a waiting run and, without the lock, reads it when it belongs to
// the list that has readers, the reads hold less than their budget and the
// last byte is not in yet; otherwise checks that it parses. False when
// none waits.
bool JsonListParse::runOne(std::unique_lock<std::mutex>& held, const JsonRunReader* reader)
{
    if (mJobs.empty() || mFailed)
        return false;
    // The oldest first: the runs still waiting at the end are those the
    // import needs last.
    Job job = std::move(mJobs.front());
    mJobs.pop_front();
    ++mBusy;
    // Once the last byte is in, the runs left are only checked and the reads
    // under way give up, so that the answer is handed over soon; the import
    // reads those runs beside its writing.
    // The reads under way, and this one, count at the size per element of
    // those done (the runs are not all of one length).
    const qsizetype expected =
        mReadElements > 0 ? mReadBytes / mReadElements * (mReadingElements + job.run.count) : 0;
    const bool toRead = reader && job.toRead && !mFinishing && mReadBytes + expected < mReadBudget;
    const qsizetype elements = job.run.count;
    mReadingElements += toRead ? elements : 0;
    held.unlock();
    std::shared_ptr<JsonRunRead> read;
    bool parses = false;
    if (toRead) {
        read = (*reader)(job.run, job.first, mFinishing);
        parses = read != nullptr;
        if (read && !read->whole)
            read.reset(); // it parses; the import reads it
    } else {
        parses = parseRun(job.run.text, job.run.count).has_value();
    }
    job.run = JsonRun();
    QByteArray text; // the run's last reference, let go without the lock
    held.lock();
    --mBusy;
    mReadingElements -= toRead ? elements : 0;
    if (read) {
        mReadBytes += read->bytes;
        mReadElements += elements;
        ++mReadRuns;
        JsonRun& run = mRuns[job.index];
        text = std::exchange(run.text, QByteArray());
        run.commas = {};
        run.read = std::move(read);
    }
    if (!parses) {
        mFailed = true;
        mJobs.clear();
    }
    mIdle.notify_all();
    held.unlock();
    text = QByteArray();
    held.lock();
    return true;
}

void JsonListParse::work(const JsonRunReader* reader)
{
    std::unique_lock<std::mutex> held(mLock);
    for (;;) {
        mWake.wait(held, [this] { return mStop || !mJobs.empty(); });
        if (mStop)
            break;
        runOne(held, reader);
    }
    // The destructor goes on once the lock is let go: nothing of this object
    // is touched after.
    --mWorkersRunning;
    mWorkerEnded.notify_all();
}

// Every run's bytes back in their place in the text; false when a run read
// has none left.
bool JsonListParse::restore(QByteArray& text) const
{
    if (mReadRuns > 0)
        return false;
    char* const bytes = text.data();
    for (qsizetype i = 0; i < mSlices.size(); ++i)
        std::memcpy(bytes + mSlices[i].begin, mRuns[i].text.constData() + 1, size_t(mSlices[i].end - mSlices[i].begin));
    for (const auto& [at, between] : mBetween)
        std::memcpy(bytes + at, between.constData(), size_t(between.size()));
    return true;
}

std::optional<JsonListParse::Listed> JsonListParse::Finish(QByteArray& text)
{
    const bool sure = mScan.Finish();
    {
        const std::lock_guard<std::mutex> held(mLock);
        mFinishing = true;
    }
    {
        std::unique_lock<std::mutex> held(mLock);
        if (!sure)
            mJobs.clear();
        // Runs that no worker has taken yet are checked here too.
        while (runOne(held)) {
        }
        mIdle.wait(held, [this] { return mBusy == 0; });
        if (!sure || mFailed) {
            mTextLost = !restore(text);
            return std::nullopt;
        }
    }
    QJsonParseError error;
    const QJsonDocument rest = QJsonDocument::fromJson(mScan.Rest(text), &error);
    if (error.error != QJsonParseError::NoError || !rest.isObject()) {
        mTextLost = !restore(text);
        return std::nullopt;
    }
    Listed listed;
    listed.answer = rest.object();
    listed.outer = QString::fromUtf8(mOuter);
    const QList<std::optional<JsonListScan::Span>>& spans = mScan.Spans();
    for (qsizetype list = 0; list < mLists.size(); ++list) {
        if (!spans[list])
            continue;
        JsonRuns runs;
        for (qsizetype i = 0; i < mSlices.size(); ++i)
            if (mSlices[i].list == list)
                runs.append(mRuns[i]);
        listed.keys.append(QString::fromUtf8(mLists[list]));
        listed.runs.append(std::move(runs));
    }
    mRuns.clear();
    return listed;
}

QJsonObject JsonListParse::Listed::Whole() const
{
    if (keys.isEmpty())
        return answer;
    QJsonObject whole = answer;
    whole.insert(outer, JsonNode(answer.value(outer), keys, runs).Whole());
    return whole;
}

std::optional<QJsonObject> JsonListScan::ParseObject(const QByteArray& text, const QByteArray& outer,
                                                     const QList<QByteArray>& lists, qsizetype elementsPerSlice)
{
    JsonListParse parse(outer, lists, elementsPerSlice);
    QByteArray received = text;
    parse.Feed(received, received.size());
    const std::optional<JsonListParse::Listed> listed = parse.Finish(received);
    if (!listed)
        return std::nullopt;
    return listed->Whole();
}
