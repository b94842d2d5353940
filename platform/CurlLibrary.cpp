#include "platform/CurlLibrary.h"

// This file defines the curl functions itself; the checking macros the curl
// header puts over them would stand in the way.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <thread>

// The definitions below are hidden (this file is built with hidden
// visibility): the program exports its symbols for its call stacks, and an
// exported curl_multi_init here would be the one libcurl's own internal calls
// bind to once it is loaded.

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Api {
    bool mapped = false; // loaded, and every function found
    bool usable = false; // and set up
    std::string error;
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
    CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...) = nullptr;
    CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_socket_action)(CURLM*, curl_socket_t, int, int*) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    curl_version_info_data* (*version_info)(CURLversion) = nullptr;
};

Api& api()
{
    static Api a;
    return a;
}

std::once_flag& loadOnce()
{
    static std::once_flag once;
    return once;
}

std::once_flag& setUpOnce()
{
    static std::once_flag once;
    return once;
}

template <typename Function>
bool resolve(void* library, const char* name, Function& target, std::string& error)
{
    target = reinterpret_cast<Function>(dlsym(library, name));
    if (!target && error.empty())
        error = std::string(kLibrary) + " has no " + name;
    return target != nullptr;
}

void mapNow()
{
    Api& a = api();
    // Resolved at once and kept to itself: nothing is looked up later on the
    // thread that makes the first request, and the library's symbols don't
    // join the program's.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        a.error = why ? why : std::string(kLibrary) + " could not be loaded";
        return;
    }
    std::string error;
    bool all = true;
    all &= resolve(library, "curl_global_init", a.global_init, error);
    all &= resolve(library, "curl_easy_init", a.easy_init, error);
    all &= resolve(library, "curl_easy_cleanup", a.easy_cleanup, error);
    all &= resolve(library, "curl_easy_setopt", a.easy_setopt, error);
    all &= resolve(library, "curl_easy_getinfo", a.easy_getinfo, error);
    all &= resolve(library, "curl_easy_strerror", a.easy_strerror, error);
    all &= resolve(library, "curl_multi_init", a.multi_init, error);
    all &= resolve(library, "curl_multi_cleanup", a.multi_cleanup, error);
    all &= resolve(library, "curl_multi_setopt", a.multi_setopt, error);
    all &= resolve(library, "curl_multi_add_handle", a.multi_add_handle, error);
    all &= resolve(library, "curl_multi_remove_handle", a.multi_remove_handle, error);
    all &= resolve(library, "curl_multi_socket_action", a.multi_socket_action, error);
    all &= resolve(library, "curl_multi_info_read", a.multi_info_read, error);
    all &= resolve(library, "curl_slist_append", a.slist_append, error);
    all &= resolve(library, "curl_slist_free_all", a.slist_free_all, error);
    all &= resolve(library, "curl_version_info", a.version_info, error);
    if (!all) {
        a.error = error;
        return;
    }
    a.mapped = true;
}

// The library's one-time set-up (TLS back end, random source, ...). It is
// done by the first call that needs the library, never by the background
// load: set-up registers clean-ups for the program's end, which must not
// race a program that ends meanwhile.
void setUpNow()
{
    Api& a = api();
    const CURLcode init = a.global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) {
        a.error = std::string("libcurl could not be set up: ") + a.easy_strerror(init);
        return;
    }
    a.usable = true;
}

const Api* loaded()
{
    std::call_once(loadOnce(), mapNow);
    if (!api().mapped)
        return nullptr;
    std::call_once(setUpOnce(), setUpNow);
    const Api& a = api();
    return a.usable ? &a : nullptr;
}

// An option's value travels by the kind its number says (see CURLOPTTYPE_*):
// long, a pointer (data, string, list or callback), or curl_off_t.
template <typename Call>
auto forwardOption(long option, va_list values, Call call)
{
    if (option < CURLOPTTYPE_OBJECTPOINT)
        return call(va_arg(values, long));
    if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        return call(va_arg(values, curl_off_t));
    return call(va_arg(values, void*));
}

} // namespace

void CurlLibrary::LoadInBackground()
{
    // One loading thread for the run, joined when the program ends (a
    // thread still inside the loader then would be stopped half-way). What
    // the thread uses is made first, so that it is let go after the join.
    api();
    loadOnce();
    setUpOnce();
    struct Background {
        std::thread thread;
        ~Background()
        {
            if (thread.joinable())
                thread.join();
        }
    };
    static Background background;
    static std::once_flag started;
    std::call_once(started, [] { background.thread = std::thread([] { std::call_once(loadOnce(), mapNow); }); });
}

bool CurlLibrary::Load()
{
    return loaded() != nullptr;
}

QString CurlLibrary::LoadError()
{
    Load();
    return QString::fromStdString(api().error);
}

extern "C" {

CURL* curl_easy_init()
{
    const Api* a = loaded();
    return a ? a->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle)
{
    if (const Api* a = loaded())
        a->easy_cleanup(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    const Api* a = loaded();
    if (!a)
        return CURLE_FAILED_INIT;
    va_list values;
    va_start(values, option);
    const CURLcode result =
        forwardOption(long(option), values, [&](auto value) { return a->easy_setopt(handle, option, value); });
    va_end(values);
    return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    const Api* a = loaded();
    if (!a)
        return CURLE_FAILED_INIT;
    va_list values;
    va_start(values, info);
    void* target = va_arg(values, void*); // every item is answered through a pointer
    va_end(values);
    return a->easy_getinfo(handle, info, target);
}

const char* curl_easy_strerror(CURLcode code)
{
    if (const Api* a = loaded())
        return a->easy_strerror(code);
    return code == CURLE_OK ? "No error" : "libcurl is not available";
}

CURLM* curl_multi_init()
{
    const Api* a = loaded();
    return a ? a->multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    const Api* a = loaded();
    return a ? a->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...)
{
    const Api* a = loaded();
    if (!a)
        return CURLM_BAD_HANDLE;
    va_list values;
    va_start(values, option);
    const CURLMcode result =
        forwardOption(long(option), values, [&](auto value) { return a->multi_setopt(multi, option, value); });
    va_end(values);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle)
{
    const Api* a = loaded();
    return a ? a->multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle)
{
    const Api* a = loaded();
    return a ? a->multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running)
{
    const Api* a = loaded();
    return a ? a->multi_socket_action(multi, socket, events, running) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left)
{
    const Api* a = loaded();
    if (!a) {
        if (left)
            *left = 0;
        return nullptr;
    }
    return a->multi_info_read(multi, left);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    const Api* a = loaded();
    return a ? a->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (const Api* a = loaded())
        a->slist_free_all(list);
}

curl_version_info_data* curl_version_info(CURLversion version)
{
    const Api* a = loaded();
    return a ? a->version_info(version) : nullptr;
}

} // extern "C"
