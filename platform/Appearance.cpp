/*
 * Calls the appearance dark when the palette's window colour is darker than its text, unless an
 * override is set, and signals when that answer flips. Palette and theme events caught by the
 * application's event filter and calls to setOverride both end in notifyIfChanged, which compares
 * with the last answer announced.
 */
#include "platform/Appearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace {

bool paletteIsDark()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

} // namespace

Appearance::Appearance()
{
    // Not isDark(): that would call instance() again while its static is still being initialised.
    lastDark_ = paletteIsDark();
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

Appearance& Appearance::instance()
{
    static Appearance* one = new Appearance; // lives as long as the process
    return *one;
}

bool Appearance::isDark()
{
    const Appearance& a = instance();
    return a.override_ ? *a.override_ : paletteIsDark();
}

void Appearance::setOverride(std::optional<bool> dark)
{
    Appearance& a = instance();
    a.override_ = dark;
    a.notifyIfChanged();
}

bool Appearance::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance()
        && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
        notifyIfChanged();
    return QObject::eventFilter(watched, event);
}

void Appearance::notifyIfChanged()
{
    const bool dark = isDark();
    if (dark == lastDark_)
        return;
    // Stored before the signal goes out, so a slot that causes another check doesn't announce the
    // same change twice.
    lastDark_ = dark;
    emit Changed(dark);
}
