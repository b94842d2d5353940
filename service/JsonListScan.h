#pragma once
// Finds the elements of a few large arrays in the text of a JSON answer, fed
// in pieces as it arrives, so that they can be parsed apart and at once: the
// arrays are the members named `lists` of the object under the top-level key
// `outer` ({"data": {"program": [ ... ], ...}, ...}). The elements of each
// array are handed out in runs ("slices") of a few hundred: the text from the
// first element of a run to the end of its last, commas between them
// included, so that "[" + slice + "]" is a JSON array of its own.
//
// The scan checks only the structure it needs (strings and escapes, nesting,
// keys on the two outer levels, the commas between the elements); everything
// else is left to the parser of the slices and of the rest of the text. When
// the text holds anything it cannot judge for certain (a key written with an
// escape, a key given twice, anything but white space around the object, a
// malformed list) it is unsure: the text must then be parsed whole.
#include "platform/JsonNode.h"
#include "platform/KeptThreads.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class JsonListScan {
public:
    struct Slice {
        int list = 0;        // index into `lists`
        qsizetype begin = 0; // offsets into the whole text
        qsizetype end = 0;
        qsizetype count = 0; // elements in it
        // The offsets of the commas between its elements (count - 1 of
        // them), so that a part of a slice can be parsed apart.
        std::vector<qsizetype> commas;
    };
    // The offsets of a found array's "[" and "]".
    struct Span {
        qsizetype open = 0;
        qsizetype close = 0;
    };

    JsonListScan(QByteArray outer, QList<QByteArray> lists, qsizetype elementsPerSlice = 500);

    // The text is expected to be `length` bytes long: the runs shrink
    // towards its end, each ending once it holds 1 / `shares` of the bytes
    // still to come and at least `fewest` elements (elementsPerSlice stays
    // the most), so that the runs handed out last, which their readers take
    // as the last bytes come in, are short ones. Where the text is longer,
    // the runs beyond the length hold `fewest`.
    void TaperTowards(qsizetype length, qsizetype shares, qsizetype fewest);

    // The next `size` bytes of the text. Every run completed by them is
    // handed to `sliceDone`, in the order of the text.
    void Feed(const char* data, qsizetype size, const std::function<void(const Slice&)>& sliceDone);
    // After the last byte: true when the whole text was one object followed
    // by nothing but white space, and the scan is sure of it.
    bool Finish();

    bool Unsure() const { return mUnsure; }
    // Where each array of `lists` was found (none: absent, or not an array).
    const QList<std::optional<Span>>& Spans() const { return mSpans; }
    // The text without the elements of the found arrays ("[]" stays), to be
    // parsed for everything else; `text` is the whole text that was fed.
    QByteArray Rest(const QByteArray& text) const;

    // The JSON object of the whole text, its `lists` parsed in slices on a
    // few threads and the rest apart. None when the scan is unsure or a part
    // does not parse: only a parse of the whole text can then tell what it
    // holds or what is wrong with it. A value is what the whole parse gives.
    static std::optional<QJsonObject> ParseObject(const QByteArray& text, const QByteArray& outer,
                                                  const QList<QByteArray>& lists, qsizetype elementsPerSlice = 500);

private:
    enum class Role : unsigned char { Top, Outer, List };
    enum class State : unsigned char { KeyOrClose, Key, InKey, Colon, Value, ValueOrClose, InValue, AfterValue };
    struct Frame {
        Frame(Role r, State s) : role(r), state(s) {}
        Role role;
        State state;
        int list = -1;             // Role::List: which one
        QByteArray key;            // objects: the key being read or last read
        bool keyEscaped = false;
        QList<bool> seen;          // Role::Top / Outer: the keys that count, seen
    };

    void step(char c, qsizetype at, const std::function<void(const Slice&)>& sliceDone);
    void beginValue(char c, qsizetype at);
    void endValue(qsizetype end, const std::function<void(const Slice&)>& sliceDone);
    void emitSlice(const std::function<void(const Slice&)>& sliceDone);
    void unsure() { mUnsure = true; }

    QByteArray mOuter;
    QList<QByteArray> mLists;
    qsizetype mPerSlice;
    qsizetype mTaperLength = 0; // none
    qsizetype mTaperShares = 1;
    qsizetype mTaperFewest = 1;
    QList<std::optional<Span>> mSpans;
    QList<Frame> mFrames;
    qsizetype mOffset = 0;   // of the next byte fed
    bool mUnsure = false;
    bool mStarted = false;   // the top-level object has begun
    bool mEnded = false;     // ... and ended
    // A value that the scan does not look into: its nesting depth inside
    // strings and containers, and whether it is a string or a bare word.
    int mOpaqueDepth = 0;
    bool mInString = false;
    bool mEscape = false;
    bool mInWord = false;
    // The run being gathered in the current array.
    qsizetype mSliceBegin = -1;
    qsizetype mSliceEnd = 0;
    qsizetype mSliceCount = 0;
    std::vector<qsizetype> mSliceCommas;
};

// The parse of such a text while it arrives: the scan reads each piece on the
// thread that receives it, and every run of elements it finds is copied out
// and checked at once on a few threads of this object's own, and the memory
// of the received text under it is given back. After the last byte, Finish
// (on any one thread) parses the rest; the lists stay text, in their runs,
// known to parse: parsed whole they would take about twice the memory.
//
// One list may have readers of its own: its runs are then read by them on
// those threads (which checks them too) instead of only checked, and each
// run read keeps what its reader made of it in place of its text.
//
// The threads are taken as runs wait for them, from `kept` when given (the
// receiving thread then makes none while the text arrives, see
// KeptThreads), else from threads of this object's own.
class JsonListParse {
public:
    struct Readers {
        QByteArray list;                 // one of `lists`
        std::vector<JsonRunReader> each; // one for each thread, used by it alone
        // About how many bytes the reads may hold: the runs beyond it are
        // only checked and stay text.
        qsizetype budget = 0;
    };

    // The answer with the found lists empty, and their elements in runs.
    struct Listed {
        QJsonObject answer;
        QString outer;
        QList<QString> keys; // the found lists (members of `outer`)
        QList<JsonRuns> runs; // by found list
        // The answer with every list parsed into its place: what
        // JsonListScan::ParseObject gives.
        QJsonObject Whole() const;
    };

    JsonListParse(QByteArray outer, QList<QByteArray> lists, qsizetype elementsPerSlice = 500,
                  unsigned threads = 0, std::shared_ptr<KeptThreads> kept = nullptr);
    // As many threads as readers.
    JsonListParse(QByteArray outer, QList<QByteArray> lists, qsizetype elementsPerSlice, Readers readers,
                  std::shared_ptr<KeptThreads> kept = nullptr);
    // Stops the checks of runs still waiting and waits for those under way.
    ~JsonListParse();
    JsonListParse(const JsonListParse&) = delete;
    JsonListParse& operator=(const JsonListParse&) = delete;

    // The text is expected to be `length` bytes long (the length the answer
    // announced): its last runs are shorter (JsonListScan::TaperTowards), so
    // that what is under way when the last byte comes in is short whatever
    // the length, and the answer is handed over soon. Before the first Feed.
    void ExpectLength(qsizetype length);
    // `text` is everything received so far; its last `size` bytes are new.
    // Once a run has been copied out, the memory of `text` under it (and
    // between it and the run before it in its list) may be given back:
    // until Finish those bytes may read as zeros.
    void Feed(QByteArray& text, qsizetype size);
    // After the last byte, with the whole text: the answer, or none when
    // only a parse of the whole text can tell (see ParseObject); `text`
    // then holds every byte it received again, unless TextLost.
    std::optional<Listed> Finish(QByteArray& text);
    // Finish found no answer, and runs read meanwhile have no text left to
    // put back: the text cannot be parsed whole.
    bool TextLost() const { return mTextLost; }

    // The threads used when none are given.
    static unsigned DefaultThreads();

private:
    struct Job {
        qsizetype index = 0;
        qsizetype first = 0; // of its elements in its list
        bool toRead = false; // in the list that has readers
        JsonRun run;
    };
    void work(const JsonRunReader* reader);
    bool runOne(std::unique_lock<std::mutex>& held, const JsonRunReader* reader = nullptr);
    void letGo(char* bytes);
    bool restore(QByteArray& text) const;

    JsonListScan mScan;
    QByteArray mOuter;
    QList<QByteArray> mLists;
    QList<JsonListScan::Slice> mSlices; // the receiving thread's
    QList<qsizetype> mListed;           // elements so far, by list; the receiving thread's
    // The text of the runs copied out and not given back yet, [from, to):
    // the runs that follow one another in a list, given back together once
    // they come to kLetGoStep bytes: each call to give memory back makes
    // every processor that runs one of this process's threads drop its
    // cached view of the memory map, a cost per call that a run's few
    // pages did not repay. The bytes between two such runs (a
    // comma, white space) go with them, so they are kept apart, by offset,
    // for restore(). The receiving thread's.
    qsizetype mHeldFrom = -1;
    qsizetype mHeldTo = 0;
    int mHeldList = -1;
    std::vector<std::pair<qsizetype, QByteArray>> mBetween;
    unsigned mThreads;
    std::shared_ptr<KeptThreads> mKept;
    int mReadList = -1;
    std::vector<JsonRunReader> mReaders;
    qsizetype mReadBudget = 0;
    bool mTextLost = false;

    std::mutex mLock;
    std::condition_variable mWake;  // a job waits, or the end
    std::condition_variable mIdle;  // a job is done
    std::deque<Job> mJobs;          // waiting
    JsonRuns mRuns;                 // by slice
    qsizetype mReadBytes = 0;       // held by the runs read
    qsizetype mReadRuns = 0;
    qsizetype mReadElements = 0;    // in the runs read
    qsizetype mReadingElements = 0; // in the reads under way
    std::atomic<bool> mFinishing{false}; // the last byte is in: reads under way give up
    qsizetype mBusy = 0;            // jobs taken and not done
    bool mFailed = false;
    bool mStop = false;
    unsigned mWorkers = 0;        // work() begun on a thread
    unsigned mWorkersRunning = 0; // ... and not ended
    std::condition_variable mWorkerEnded;
};
