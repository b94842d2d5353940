#pragma once
// The program's version data and the texts built from it.
#include <QString>

struct AppVersionData {
    enum Stage { Development = 0, Alpha = 1, Beta = 2, Final = 3 };

    int MajorVersion = 1;
    int MinorVersion = 3;
    int BugVersion = 1;
    int NonReleaseVersion = 255;
    int StageCode = Final;

    // The running program's version data.
    static const AppVersionData& current();

    // "1.3.1 (255)": major.minor, ".bug" when above 0, then "d"/"a"/"b" and the
    // non-release number for the stages before final, or for a final build a
    // blank and the non-release number in brackets when it is above 0.
    QString VersionString() const;
    // "1.3.1": always all three numbers.
    QString ShortVersion() const;
    // "1.3.1.255": the three numbers and the non-release number.
    QString FullVersion() const;
    // The library channel of this build: "Beta" before final, else "Live".
    QString LibraryChannel() const;
};
