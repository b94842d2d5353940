#pragma once
// Application-wide properties: the user locale, the font families of
// custom-drawn text, the data folder and the one preferences store. The
// application object owns the lifetime; everyone reaches them through these
// static calls.
#include <QLocale>
#include <QString>

class DazurevoSettings;

// The user locale as the program uses it: its identifier ("de_DE") for the
// localized texts, and a QLocale for formatting. Converts to either.
class AppLocale {
public:
    AppLocale() = default;
    explicit AppLocale(const QString& identifier) : mIdentifier(identifier) {}

    QString identifier() const { return mIdentifier; }
    QString name() const { return mIdentifier; }
    QLocale locale() const { return QLocale(mIdentifier); }
    operator QString() const { return mIdentifier; }
    operator QLocale() const { return locale(); }
    bool operator==(const AppLocale& other) const { return mIdentifier == other.mIdentifier; }

private:
    QString mIdentifier;
};

class AppProperties {
public:
    // The user's locale. On the main thread it is read afresh from the
    // preference "UserLocale" (else the system locale, fixed at the first
    // read); any other thread gets the snapshot the main thread last took,
    // so the device worker never touches the preferences store.
    static AppLocale UserLocale();
    // Keeps the locale and stores its identifier as "UserLocale". Main thread.
    static void SetUserLocale(const QString& identifier);

    // "Noto Sans SC" / "Noto Sans SC Bold" for a Chinese user locale, else
    // "Open Sans" / "Open Sans Bold".
    static QString StandardFont();
    static QString BoldFont();

    // $XDG_DATA_HOME/com.morv/kivVorel, each missing level created. A folder
    // that cannot be created is told to the user once (a notice naming it and
    // why) and logged; the path is returned all the same. Any thread.
    static QString DataFolder();
    // The same path, nothing created and nothing told. Any thread, also
    // before the application object exists.
    static QString DataFolderPath();

    static constexpr const char* kPrefsFileName = "vorelPrefs";
    // The application's preferences store on "vorelPrefs" in the data folder,
    // made and loaded on first use. Main thread.
    static DazurevoSettings& Prefs();

    // Handler of the store's Error signal. A file that cannot be written is
    // told to the user once per run (a notice naming it and why) and logged;
    // an unreadable file has already been set aside and reported as a
    // warning, so its text is dropped.
    static void HandlePrefError(DazurevoSettings* sender, const QString& message);

    // Forgets the store and the locale (the next use starts afresh). Tests and
    // the application's last steps only.
    static void Reset();
};
