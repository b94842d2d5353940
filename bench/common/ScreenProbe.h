#pragma once
// What a program's main window shows on the X server of $DISPLAY, sampled
// from outside every few milliseconds: the first frame it painted and the
// first frame in which the library wall's tiles are painted.
//   - first painted frame: a window that has not painted shows what was on
//     the screen below it (no background is drawn for it), so the first
//     frame is the first sample in which most of a row across the window's
//     middle differs from the screen as it was before the program started;
//   - tiles painted: the first tile's header is painted in the colour of the
//     palette's first entry (light or dark); the frame is the first sample
//     from which a strip across the top of the wall shows that colour and
//     keeps showing it.
// Include it after every Qt header: the X headers define names (None, Bool)
// that Qt's headers use.
#include <QImage>
#include <QRect>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <optional>
#include <vector>

namespace bench {

class ScreenProbe {
public:
    using Clock = std::chrono::steady_clock;
    // Where the wall stands in the window at its design size (below the menu
    // bar), and how long the tile colour must stay for the frame to count.
    static constexpr int kWallLeft = 156, kWallTop = 306, kWallWidth = 424;
    static constexpr auto kStays = std::chrono::milliseconds(300);

    ScreenProbe() : mDisplay(XOpenDisplay(nullptr)) {}
    ~ScreenProbe()
    {
        if (mDisplay)
            XCloseDisplay(mDisplay);
    }
    ScreenProbe(const ScreenProbe&) = delete;
    ScreenProbe& operator=(const ScreenProbe&) = delete;
    bool valid() const { return mDisplay != nullptr; }

    // Before the program starts: the screen an unpainted window shows, then
    // the time the figures count from, which it returns. Grabbing the whole
    // screen takes longer than some programs take to start: it comes before
    // that time, so start the program right after.
    Clock::time_point begin()
    {
        firstFrame.reset();
        tilesPainted.reset();
        mTileSince.reset();
        mReference = grab(QRect(0, 0, DisplayWidth(mDisplay, 0), DisplayHeight(mDisplay, 0)));
        mStart = Clock::now();
        return mStart;
    }

    // One sample of the window (an X window id of the program's top level).
    void sample(unsigned long window)
    {
        const std::optional<QRect> frame = frameOf(window);
        if (!frame)
            return;
        const auto now = Clock::now();
        if (!firstFrame) {
            const int y = frame->center().y();
            const QImage row = grab(QRect(frame->x(), y, frame->width(), 1));
            int differs = 0, seen = 0;
            for (int x = 0; x < row.width(); x += 2, ++seen)
                differs += row.pixel(x, 0) != mReference.pixel(frame->x() + x, y);
            if (seen > 0 && differs * 2 > seen)
                firstFrame = msSince(now);
        }
        // Before its first frame the window shows what the screen held below
        // it, which may be another window's tiles: none of them are its own.
        if (!tilesPainted && firstFrame) {
            const QImage strip = grab(QRect(frame->x() + kWallLeft, frame->y() + kWallTop - 40, kWallWidth, 140));
            bool tile = false;
            for (int y = 0; y < strip.height() && !tile; y += 2)
                for (int x = 0; x < strip.width() && !tile; x += 2) {
                    const QRgb p = strip.pixel(x, y) & 0xFFFFFF;
                    tile = p == 0x6DAE85 || p == 0x283632;
                }
            if (!tile)
                mTileSince.reset();
            else if (!mTileSince)
                mTileSince = now;
            else if (now - *mTileSince >= kStays)
                tilesPainted = std::chrono::duration<double, std::milli>(*mTileSince - mStart).count();
        }
    }
    bool done() const { return firstFrame && tilesPainted; }

    std::optional<double> firstFrame;   // ms from the start
    std::optional<double> tilesPainted; // ms from the start

private:
    double msSince(Clock::time_point at) const { return std::chrono::duration<double, std::milli>(at - mStart).count(); }

    std::optional<QRect> frameOf(unsigned long window)
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(mDisplay, window, &a))
            return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(mDisplay, window, DefaultRootWindow(mDisplay), 0, 0, &x, &y, &child);
        const QRect screen(0, 0, DisplayWidth(mDisplay, 0), DisplayHeight(mDisplay, 0));
        const QRect frame = QRect(x, y, a.width, a.height) & screen;
        return frame.isEmpty() ? std::nullopt : std::optional<QRect>(frame);
    }

    QImage grab(const QRect& r)
    {
        const QRect screen(0, 0, DisplayWidth(mDisplay, 0), DisplayHeight(mDisplay, 0));
        const QRect area = r & screen;
        QImage out(r.size(), QImage::Format_RGB32);
        out.fill(0);
        if (area.isEmpty())
            return out;
        XImage* image = XGetImage(mDisplay, DefaultRootWindow(mDisplay), area.x(), area.y(), unsigned(area.width()),
                                  unsigned(area.height()), AllPlanes, ZPixmap);
        if (!image)
            return out;
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                out.setPixel(area.x() - r.x() + x, area.y() - r.y() + y, QRgb(XGetPixel(image, x, y)) | 0xFF000000u);
        XDestroyImage(image);
        return out;
    }

    Display* mDisplay;
    Clock::time_point mStart;
    QImage mReference;
    std::optional<Clock::time_point> mTileSince;
};

} // namespace bench
