#include "platform/LazyLibrary.h"

#include "core/LogWindow.h"

#include <dlfcn.h>

LazyLibrary::LazyLibrary(const char* fileName, Binder bind) noexcept : mFileName(fileName), mBind(bind) {}

bool LazyLibrary::Load()
{
    std::call_once(mOnce, [this] { Open(); });
    return mUsable;
}

void LazyLibrary::Open()
{
    // Resolved at once and kept to itself: nothing is looked up later in the
    // middle of a call, and the library's symbols don't join the program's.
    // The library stays open for the rest of the run.
    mHandle = dlopen(mFileName, RTLD_NOW | RTLD_LOCAL);
    if (!mHandle) {
        const char* why = dlerror();
        mError = why ? why : std::string(mFileName) + " could not be loaded";
    } else {
        mBind(*this);
        mUsable = mError.empty();
    }
    if (!mUsable)
        LogWindow::Log(QString::fromStdString(mError), QStringLiteral("App"), QStringLiteral("LazyLibrary.Load"), QVLog::Failure);
}

void* LazyLibrary::Symbol(const char* name)
{
    void* found = mHandle ? dlsym(mHandle, name) : nullptr;
    if (!found && mError.empty())
        mError = std::string(mFileName) + " has no " + name;
    return found;
}
