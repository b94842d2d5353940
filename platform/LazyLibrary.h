#pragma once
// A shared library the program opens when it first needs it rather than when
// the program starts. The program defines the library's functions it calls
// itself (in a file built with hidden visibility) and each forwards to the
// library through the function pointers bound here. The first call opens the
// library and binds every pointer, on whichever thread comes first; calls on
// other threads meanwhile wait for that one.
#include <mutex>
#include <string>

class LazyLibrary {
public:
    // Binds the library's functions with Bind(), called once the library is open.
    using Binder = void (*)(LazyLibrary& library);

    LazyLibrary(const char* fileName, Binder bind) noexcept;
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Opens the library unless that has happened; true when it opened and
    // every function was found. A library that cannot be used is logged once.
    bool Load();

    // Why the library cannot be used: the loader's own text naming the file
    // (empty while it can, or before a load).
    const std::string& Error() const { return mError; }

    const char* FileName() const { return mFileName; }

    // Sets target to the library's function of that name (nullptr and the
    // library unusable when there is none).
    template <typename Function>
    void Bind(const char* name, Function*& target)
    {
        target = reinterpret_cast<Function*>(Symbol(name));
    }

private:
    void Open();
    void* Symbol(const char* name);

    const char* mFileName;
    Binder mBind;
    void* mHandle = nullptr;
    bool mUsable = false;
    std::string mError;
    std::once_flag mOnce;
};

// One library's functions, bound on its first use. Functions is a struct of
// one pointer per function, with the library's file name as kFileName and a
// member Bind(LazyLibrary&) that binds each pointer; the two macros below
// declare a pointer of the type the library's header gives the function, and
// bind it under the function's name.
template <typename Functions>
class LazyFunctions {
public:
    // The functions, the library loaded; nullptr when it cannot be used.
    static const Functions* Loaded() { return Library().Load() ? &Pointers() : nullptr; }

    // Never destroyed: other objects' destructors may call the library's
    // functions at the program's end.
    static LazyLibrary& Library()
    {
        static LazyLibrary* library =
            new LazyLibrary(Functions::kFileName, [](LazyLibrary& opened) { Pointers().Bind(opened); });
        return *library;
    }

private:
    static Functions& Pointers()
    {
        static Functions functions;
        return functions;
    }
};

#define VOREL_LAZY_POINTER(name) decltype(&::name) name = nullptr;
#define VOREL_LAZY_BIND(name) library.Bind(#name, name);
