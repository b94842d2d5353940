#pragma once
// Makes the program's fonts available to this process when the system lacks
// them. Each family the program draws with is tied to a font file among the
// resources; "X Bold" is family X at bold weight.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class AppFonts {
public:
    struct Font {
        QString Name;     // the name custom-drawn text asks for
        QString Family;   // the family the font file provides
        bool Bold;        // the bold face of that family
        QString FileName; // in the fonts folder of the resources
    };
    // The program's fonts, in the order they are processed.
    static const QList<Font>& Table();

    // Font activation statuses and the reason text shown for a failed one.
    enum Status : int { Active = 0, NotAFontFile = -108, FileNotFound = -43 };
    static QString StatusReason(int status);

    using MessageBox = std::function<void(const QString& text)>;
    using IsInstalled = std::function<bool(const Font& font)>;
    using Activate = std::function<int(const QString& path)>;

    // For each row of Table() that isInstalled() denies: activate its file
    // from fontsFolder. A missing file or a failed activation shows one
    // message box and the next font is tried.
    static void LoadFonts(const QString& fontsFolder, const MessageBox& messageBox,
                          const IsInstalled& isInstalled = SystemHasFont,
                          const Activate& activate = ActivateForProcess);

    // Open Sans has no Hebrew letters: makes the family of OpenSansSubstitute()
    // the substitution of "Open Sans" (both weights), so text drawn in the
    // standard font finds them. Call once the fonts are loaded.
    static void SubstituteMissingScripts();
    static const QString& OpenSansSubstitute();

    // Gives Qt's own widgets (fields, lists, menus, push buttons) their font
    // in pixels, as the painted controls have theirs: a point size would be
    // converted through the screen's logical DPI, which the display's
    // settings may raise (an X resource, or Qt making up for a rounded scale
    // factor), so that at a scale of 2 their text grew by more than 2 and no
    // longer fitted its fixed frame. The size is the point size at 96 DPI.
    static void SizeStandardFontsInPixels();

    // Whether the system's font database has the family with that face.
    static bool SystemHasFont(const Font& font);
    // The names of the rows of Table() that the system has (SystemHasFont).
    static QStringList InstalledNames();
    // Adds the fonts of a file for this process only; a status of the table.
    static int ActivateForProcess(const QString& path);
};
