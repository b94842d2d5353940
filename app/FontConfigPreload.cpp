#include "app/FontConfigPreload.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <pthread.h>
#include <system_error>

FontConfigPreload::FontConfigPreload()
{
    try {
        mReader = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: the font database reads it all itself on first use.
        mConfigRead = true;
    }
}

FontConfigPreload::~FontConfigPreload()
{
    FinishFontReading();
}

void FontConfigPreload::run()
{
    pthread_setname_np(pthread_self(), kFontConfigReaderName);
    // A failure here is the font database's to report: it reads the
    // configuration again on first use.
    FcInit();
    std::unique_lock lock(mLock);
    mConfigRead = true;
    mChanged.notify_all();
    mChanged.wait(lock, [this] { return mListAsked || mStop; });
    if (mStop)
        return;
    lock.unlock();
    QFontDatabase::families();
}

void FontConfigPreload::WaitForFontConfig()
{
    std::unique_lock lock(mLock);
    mChanged.wait(lock, [this] { return mConfigRead; });
}

void FontConfigPreload::ReadFontList()
{
    const std::lock_guard lock(mLock);
    if (!mStop)
        mListAsked = true;
    mChanged.notify_all();
}

void FontConfigPreload::FinishFontReading()
{
    {
        const std::lock_guard lock(mLock);
        mStop = true;
        mChanged.notify_all();
    }
    if (mReader.joinable())
        mReader.join();
}
