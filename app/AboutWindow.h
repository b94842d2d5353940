#pragma once
// The About window: the program's name, its version texts, the copyright line,
// the icon and the centred credits with two links. Linux has no standard
// About panel, so the program shows its own window with the same contents.
#include "appbase/AppVersion.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>

class QLabel;

// The build's settings behind the credits and the copyright line.
struct AboutSettings {
    QString Copyright;
    QString CompanyName;
    QStringList Address; // five lines
    QString WebDomain;
    QString WebAddress;    // link of the web domain line
    QString CreditLine;
    QString CreditAddress; // link of the credit line's last word

    static const AboutSettings& current();
};

struct AboutContents {
    struct Link {
        int Start = 0;  // position in Credits, counted in characters from 0
        int Length = 0;
        QString Address;
        bool operator==(const Link&) const = default;
    };

    QString ApplicationName;    // "kiv vorel"
    QString ApplicationVersion; // "kiv vorel 1.3.1"
    QString Version;            // "1.3.1.255"
    QString Copyright;
    QIcon ApplicationIcon;
    QString Credits; // ten lines, LF between them
    QList<Link> Links;

    static AboutContents Build(const AppVersionData& version, const AboutSettings& settings, const QIcon& icon);
    // The credits as rich text: centred, line height 125 %, the links set.
    QString CreditsHtml() const;
};

class AboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit AboutWindow(const AboutContents& contents, QWidget* parent = nullptr);

    QLabel* NameLabel() const { return mName; }
    QLabel* VersionLabel() const { return mVersion; }
    QLabel* CreditsLabel() const { return mCredits; }
    QLabel* CopyrightLabel() const { return mCopyright; }

private:
    QLabel* mName = nullptr;
    QLabel* mVersion = nullptr;
    QLabel* mCredits = nullptr;
    QLabel* mCopyright = nullptr;
};
