#pragma once
// Light or dark appearance of the desktop. Qt 6.4 has no colour-scheme API, so
// the answer comes from the application palette: a dark window colour means the
// dark appearance. Tests (and screenshots) force either one.
#include <QObject>

#include <optional>

class Appearance : public QObject {
    Q_OBJECT
public:
    // Whether custom-drawn controls should take their dark colours now.
    static bool isDark();

    // Forces the answer of isDark() (std::nullopt: follow the desktop again).
    // Emits Changed when the answer changes.
    static void setOverride(std::optional<bool> dark);

    // The one notifier; Changed is emitted on the main thread after the
    // palette or the theme of the application changed, or the override did.
    static Appearance& instance();

signals:
    void Changed(bool dark);

private:
    Appearance();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void notifyIfChanged();

    std::optional<bool> override_;
    bool lastDark_ = false;
};
