#pragma once
// Turns SVG text into a picture of an exact pixel size. One renderer serves the
// process; it is started by Initialize (or the first Render) and becomes ready
// one event-loop turn later (or when CompleteStart says so). Callers that draw
// at start-up wait for the ready callback; before it, Render gives no picture.
// Qt SVG, which draws the pictures, is loaded with the first one drawn.
// Main thread only.
#include <QImage>
#include <QString>

#include <functional>

class DazurevoSVG {
public:
    using InitializedCallback = std::function<void()>;

    // Starts the renderer. The callback (may be empty) runs once the renderer
    // is ready: queued callbacks run once each, in call order; once ready, a
    // callback runs at once, before Initialize returns.
    static void Initialize(InitializedCallback callback = {});

    // The SVG drawn onto a transparent picture of exactly width × height
    // pixels: scaled to the largest size its viewBox fits in, aspect kept,
    // centred. A null image when the renderer is not ready, the text is empty,
    // a size is 0 or less (or beyond what a picture can hold), the root element
    // has no usable "viewBox", or the SVG cannot be read.
    static QImage Render(const QString& svg, qint64 width, qint64 height);
    // The same picture on any thread, ready or not: for pictures made ahead
    // of their first use (each thread parses the markup it draws anew).
    static QImage RenderAhead(const QString& svg, qint64 width, qint64 height);

    static bool IsInitialized();

    // Delivers a started renderer's ready notice now instead of at its turn
    // of the event loop (its callbacks run here, in call order). For a window
    // about to paint its first frame: the frame then carries what the callbacks
    // draw, and their work does not wait behind the paint. Nothing happens when
    // the renderer was not started or is ready already. Never call it from a
    // callback or a paint.
    static void CompleteStart();

    // Forgets the renderer and its queued callbacks, as at process start.
    // Tests only.
    static void ResetForTesting();

private:
    DazurevoSVG();
    void onDocumentComplete();
    static void invokeDelegates();

    struct State;
    static State& state();
};
