/*
 * Turns the build's about settings and the version data into plain credits text plus a list of
 * link ranges, then shows them in a dialog. Build joins the credits and records each link as a
 * start and length in that text; CreditsHtml later walks the same text and sets the anchors at
 * those positions. The ranges hold only for the exact text they were counted in, so a change to
 * Credits after Build would shift the links.
 */
#include "app/AboutWindow.h"

#include "AboutConfig.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

const AboutSettings& AboutSettings::current()
{
    // Filled by position, so the values must stay in the field order of AboutSettings. Built once,
    // on the first call.
    static const AboutSettings settings{
        QStringLiteral(VOREL_ABOUT_COPYRIGHT),
        QStringLiteral(VOREL_ABOUT_COMPANY),
        {QStringLiteral(VOREL_ABOUT_ADDRESS_1), QStringLiteral(VOREL_ABOUT_ADDRESS_2),
         QStringLiteral(VOREL_ABOUT_ADDRESS_3), QStringLiteral(VOREL_ABOUT_ADDRESS_4),
         QStringLiteral(VOREL_ABOUT_ADDRESS_5)},
        QStringLiteral(VOREL_ABOUT_WEB_DOMAIN),
        QStringLiteral(VOREL_ABOUT_WEB_ADDRESS),
        QStringLiteral(VOREL_ABOUT_CREDIT_LINE),
        QStringLiteral(VOREL_ABOUT_CREDIT_ADDRESS),
    };
    return settings;
}

AboutContents AboutContents::Build(const AppVersionData& version, const AboutSettings& settings, const QIcon& icon)
{
    AboutContents c;
    c.ApplicationName = QStringLiteral("kiv vorel");
    c.ApplicationVersion = QStringLiteral("kiv vorel ") + version.ShortVersion();
    c.Version = version.FullVersion();
    c.Copyright = settings.Copyright;
    c.ApplicationIcon = icon;

    QStringList lines;
    lines << settings.CompanyName;
    // value() gives an empty string for a missing address line, so there are ten lines in any case
    // and the fixed indexes 7 and 9 below stay right.
    for (int i = 0; i < 5; ++i)
        lines << settings.Address.value(i);
    lines << QString() << settings.WebDomain << QString() << settings.CreditLine;
    c.Credits = lines.join(QLatin1Char('\n'));

    // Line 8 whole, and the last word of line 10.
    int lineStart = 0;
    // The + 1 counts the line feed that join() puts after each line.
    for (int i = 0; i < 7; ++i)
        lineStart += int(lines[i].size()) + 1;
    c.Links << Link{lineStart, int(lines[7].size()), settings.WebAddress};
    lineStart += int(lines[7].size()) + 1 + int(lines[8].size()) + 1;
    const QString& creditLine = lines[9];
    // With "Made with care" the last space is at 9, so the link starts at 10 and is 4 long.
    // Without a space lastIndexOf gives -1, and the whole line becomes the link.
    const int wordStart = int(creditLine.lastIndexOf(QLatin1Char(' '))) + 1;
    c.Links << Link{lineStart + wordStart, int(creditLine.size()) - wordStart, settings.CreditAddress};
    return c;
}

QString AboutContents::CreditsHtml() const
{
    // Walk the text once, opening and closing the links at their positions.
    QString html = QStringLiteral("<p align=\"center\" style=\"line-height:125%\">");
    // Runs one step past the last character, because the credit line's link ends exactly at the
    // end of the text and still needs its closing tag.
    for (int i = 0; i <= Credits.size(); ++i) {
        // Closing comes before opening, so that a link starting where another ends isn't nested in
        // it. Empty links get neither tag.
        for (const Link& link : Links) {
            if (link.Length > 0 && i == link.Start + link.Length)
                html += QStringLiteral("</a>");
        }
        if (i == Credits.size())
            break;
        for (const Link& link : Links) {
            if (link.Length > 0 && i == link.Start)
                html += QStringLiteral("<a href=\"%1\">").arg(link.Address.toHtmlEscaped());
        }
        const QChar ch = Credits.at(i);
        html += ch == QLatin1Char('\n') ? QStringLiteral("<br>") : QString(ch).toHtmlEscaped();
    }
    return html + QStringLiteral("</p>");
}

AboutWindow::AboutWindow(const AboutContents& contents, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(contents.ApplicationName);
    auto* layout = new QVBoxLayout(this);

    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    if (!contents.ApplicationIcon.isNull())
        icon->setPixmap(contents.ApplicationIcon.pixmap(64, 64));
    layout->addWidget(icon);

    mName = new QLabel(contents.ApplicationName, this);
    QFont nameFont = mName->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.3);
    mName->setFont(nameFont);
    mName->setAlignment(Qt::AlignCenter);
    layout->addWidget(mName);

    mVersion = new QLabel(contents.ApplicationVersion + QStringLiteral(" (") + contents.Version + QLatin1Char(')'), this);
    mVersion->setAlignment(Qt::AlignCenter);
    layout->addWidget(mVersion);

    mCredits = new QLabel(this);
    mCredits->setTextFormat(Qt::RichText);
    mCredits->setText(contents.CreditsHtml());
    mCredits->setAlignment(Qt::AlignCenter);
    mCredits->setOpenExternalLinks(true);
    mCredits->setTextInteractionFlags(Qt::TextBrowserInteraction);
    layout->addWidget(mCredits);

    mCopyright = new QLabel(contents.Copyright, this);
    mCopyright->setAlignment(Qt::AlignCenter);
    layout->addWidget(mCopyright);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
