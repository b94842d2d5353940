#include "app/ThrowTrace.h"

#include <QFileInfo>

#include <array>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <typeinfo>

namespace {
constexpr int kMaxFrames = 64;
constexpr int kRecords = 8;

struct Record {
    const void* object = nullptr;
    std::array<void*, kMaxFrames> frames{};
    int count = 0;
};

// The last few throws of this thread, newest at `next - 1`.
struct Ring {
    std::array<Record, kRecords> records{};
    unsigned next = 0;
    const void* lastObject = nullptr;
};

thread_local Ring tRing;

// A slot for a new record; the caller fills its frames.
Record& newRecord(const void* object) noexcept
{
    Record& r = tRing.records[tRing.next % kRecords];
    r.object = object;
    r.count = 0;
    ++tRing.next;
    tRing.lastObject = object;
    return r;
}

const Record* find(const void* object) noexcept
{
    for (unsigned i = 0; i < kRecords && i < tRing.next; ++i) {
        const Record& r = tRing.records[(tRing.next - 1 - i) % kRecords];
        if (r.object == object)
            return &r;
    }
    return nullptr;
}

QString demangled(const char* name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString result = status == 0 && text ? QString::fromUtf8(text) : QString::fromUtf8(name);
    std::free(text);
    return result;
}

// One frame as "symbol + 0x1f (module)". Every rendered frame is a return
// address; the call that belongs to it is the byte before (a call to a
// function that never returns can be a function's last instruction).
QString renderFrame(void* returnAddress)
{
    void* address = static_cast<char*>(returnAddress) - 1;
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return QStringLiteral("0x%1").arg(quintptr(address), 0, 16);
    const QString module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
    if (info.dli_sname && info.dli_saddr) {
        const auto offset = quintptr(address) - quintptr(info.dli_saddr);
        return QStringLiteral("%1 + 0x%2 (%3)").arg(demangled(info.dli_sname)).arg(offset, 0, 16).arg(module);
    }
    const auto offset = quintptr(address) - quintptr(info.dli_fbase);
    return QStringLiteral("%1 + 0x%2").arg(module).arg(offset, 0, 16);
}

QStringList render(void* const* frames, int count, int skip)
{
    QStringList lines;
    for (int i = skip; i < count; ++i)
        lines << renderFrame(frames[i]);
    return lines;
}

// A frame of a sanitizer's run time: in sanitizer builds its interceptors
// (of backtrace, of the throw entry) stand between the recording and the
// code that called it.
bool isSanitizerFrame(void* returnAddress)
{
    Dl_info info{};
    if (dladdr(static_cast<char*>(returnAddress) - 1, &info) == 0 || !info.dli_fname)
        return false;
    const char* base = std::strrchr(info.dli_fname, '/');
    base = base ? base + 1 : info.dli_fname;
    for (const char* runtime : {"libasan.", "libtsan.", "libubsan.", "liblsan.", "libclang_rt."}) {
        if (std::strncmp(base, runtime, std::strlen(runtime)) == 0)
            return true;
    }
    return false;
}

bool isThrowEntry(void* returnAddress)
{
    Dl_info info{};
    return dladdr(static_cast<char*>(returnAddress) - 1, &info) != 0 && info.dli_sname
        && std::strcmp(info.dli_sname, "__cxa_throw") == 0;
}

// A record starts with the throw wrapper (and, in sanitizer builds, the
// sanitizer's frames around it); the throw site is the first frame past them.
QStringList renderRecord(const Record* r)
{
    if (!r)
        return {};
    int skip = 0;
    while (skip < r->count && (isSanitizerFrame(r->frames[skip]) || isThrowEntry(r->frames[skip])))
        ++skip;
    return render(r->frames.data(), r->count, skip == 0 ? 1 : skip);
}
} // namespace

namespace __cxxabiv1 {
extern "C" {
// The C++ run time's throw entry, wrapped: note the stack, then throw as usual.
void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*))
{
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    static const auto realThrow = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    Record& r = newRecord(object);
    r.count = backtrace(r.frames.data(), kMaxFrames);
    realThrow(object, type, destructor);
    std::abort(); // not reached: the real entry never returns
}
}
} // namespace __cxxabiv1

namespace ThrowTrace {

QStringList StackOf(const std::exception& error)
{
    return renderRecord(find(dynamic_cast<const void*>(&error)));
}

QStringList CurrentExceptionStack()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return {};
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        if (const Record* r = find(dynamic_cast<const void*>(&error)))
            return renderRecord(r);
    } catch (...) {
    }
    return renderRecord(find(tRing.lastObject));
}

QStringList Here()
{
    std::array<void*, kMaxFrames> frames{};
    const int count = backtrace(frames.data(), kMaxFrames);
    int skip = 0;
    while (skip < count && isSanitizerFrame(frames[skip]))
        ++skip;
    return render(frames.data(), count, skip + 1); // past this function
}

} // namespace ThrowTrace
