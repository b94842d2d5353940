#pragma once

#include <thread>

// The reader thread's name, as the system lists it.
inline constexpr char kFontConfigReaderName[] = "vorel-fonts";

// Reads the system's font configuration on a thread of its own. Reading it
// (the configuration files parsed, the font caches mapped) is the largest
// single step before the first window can be measured and shown; started
// before the application object, it runs while that connects to the display.
// The first text measurement must wait for it.
class FontConfigPreload {
public:
    FontConfigPreload();
    ~FontConfigPreload();
    FontConfigPreload(const FontConfigPreload&) = delete;
    FontConfigPreload& operator=(const FontConfigPreload&) = delete;

    // Returns once the configuration has been read (at once after the first
    // call, and at once where no thread could be started: the font database
    // then reads it itself on first use).
    void WaitForFontConfig();

private:
    std::thread mReader;
};
