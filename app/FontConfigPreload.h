#pragma once

#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The reader thread's name, as the system lists it.
inline constexpr char kFontConfigReaderName[] = "vorel-fonts";

// Reads the system's fonts on a thread of its own, in two steps. First the
// font configuration (its files parsed, the font caches mapped): started
// before the application object, it runs while that connects to the display.
// Then, once the application object exists and asks for it, the application's
// list of the system's fonts, which the first text measurement needs and
// would otherwise build on the main thread, and the lists of fonts that stand
// in for letters the window's own families lack: the font database keeps
// those for every thread, so the window's first measurements find them made.
// The font database is guarded by its own lock: a measurement made meanwhile
// waits for the list.
class FontConfigPreload {
public:
    FontConfigPreload();
    // Ends the thread; the list is no longer asked for when it had not been.
    ~FontConfigPreload();
    FontConfigPreload(const FontConfigPreload&) = delete;
    FontConfigPreload& operator=(const FontConfigPreload&) = delete;

    // Returns once the configuration has been read (at once after that, and
    // at once where no thread could be started: the font database then reads
    // it itself on first use).
    void WaitForFontConfig();
    // With the application object made: the thread goes on to build the list
    // of the system's fonts, runs `withList` (questions about the list, which
    // then need not wait for the measurements), then measures a line in each
    // of `families` (the application font's family for an empty name). Only
    // the first call counts; the `withList` of any other call, or of a call
    // that comes too late or without a thread, is dropped unrun.
    void ReadFontList(const QStringList& families = {}, std::function<void()> withList = {});
    // Returns once the thread has ended; before the application object goes.
    void FinishFontReading();

private:
    void run();

    std::mutex mLock;
    std::condition_variable mChanged;
    bool mConfigRead = false;
    bool mListAsked = false;
    QStringList mFamilies;
    std::function<void()> mWithList;
    bool mStop = false;
    std::thread mReader;
};
