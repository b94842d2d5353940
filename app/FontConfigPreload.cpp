#include "app/FontConfigPreload.h"

#include <fontconfig/fontconfig.h>

#include <pthread.h>
#include <system_error>

namespace {

std::thread startReader()
{
    try {
        // A failure here is the font database's to report: it reads the
        // configuration again on first use.
        return std::thread([] {
            pthread_setname_np(pthread_self(), kFontConfigReaderName);
            FcInit();
        });
    } catch (const std::system_error&) {
        return {};
    }
}

} // namespace

FontConfigPreload::FontConfigPreload() : mReader(startReader()) {}

FontConfigPreload::~FontConfigPreload()
{
    WaitForFontConfig();
}

void FontConfigPreload::WaitForFontConfig()
{
    if (mReader.joinable())
        mReader.join();
}
