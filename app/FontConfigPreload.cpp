#include "app/FontConfigPreload.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <pthread.h>
#include <system_error>
#include <utility>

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
    const QStringList families = mFamilies;
    const std::function<void()> withList = std::exchange(mWithList, nullptr);
    lock.unlock();
    QFontDatabase::families();
    if (withList)
        withList();
    for (const QString& family : families) {
        {
            const std::lock_guard stopping(mLock);
            if (mStop)
                return;
        }
        QFont font = QGuiApplication::font();
        if (!family.isEmpty())
            font.setFamilies({family});
        // Measured on a picture: the screens belong to the main thread.
        QImage picture(1, 1, QImage::Format_ARGB32_Premultiplied);
        QFontMetricsF(font, &picture).horizontalAdvance(QStringLiteral("Ag 100%"));
    }
}

void FontConfigPreload::WaitForFontConfig()
{
    std::unique_lock lock(mLock);
    mChanged.wait(lock, [this] { return mConfigRead; });
}

void FontConfigPreload::ReadFontList(const QStringList& families, std::function<void()> withList)
{
    const std::lock_guard lock(mLock);
    if (!mStop && !mListAsked) {
        mListAsked = true;
        mFamilies = families;
        if (mReader.joinable())
            mWithList = std::move(withList);
    }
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
    // Asked for and never run: its waiter learns so.
    mWithList = nullptr;
}
