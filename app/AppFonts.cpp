#include "app/AppFonts.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFileInfo>
#include <QFontDatabase>

#include <algorithm>

const QList<AppFonts::Font>& AppFonts::Table()
{
    static const QList<Font> table = {
        {QStringLiteral("Open Sans Bold"), QStringLiteral("Open Sans"), true, QStringLiteral("OpenSans-Bold.ttf")},
        {QStringLiteral("Open Sans"), QStringLiteral("Open Sans"), false, QStringLiteral("OpenSans-Regular.ttf")},
        {QStringLiteral("Noto Sans SC Bold"), QStringLiteral("Noto Sans CJK SC"), true,
         QStringLiteral("NotoSansCJK-Bold.ttc")},
        {QStringLiteral("Noto Sans SC"), QStringLiteral("Noto Sans CJK SC"), false,
         QStringLiteral("NotoSansCJK-Regular.ttc")},
        // Letters Open Sans lacks (Hebrew) come from here, see SubstituteMissingScripts().
        {QStringLiteral("DejaVu Sans Bold"), QStringLiteral("DejaVu Sans"), true, QStringLiteral("DejaVuSans-Bold.ttf")},
        {QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans"), false, QStringLiteral("DejaVuSans.ttf")},
    };
    return table;
}

const QString& AppFonts::OpenSansSubstitute()
{
    static const QString family = QStringLiteral("DejaVu Sans");
    return family;
}

void AppFonts::SubstituteMissingScripts()
{
    // Both weights of the standard font ask for the family "Open Sans"; a
    // substitute is the first family tried for a letter it lacks.
    const QString openSans = QStringLiteral("Open Sans");
    if (!QFont::substitutes(openSans).contains(OpenSansSubstitute(), Qt::CaseInsensitive))
        QFont::insertSubstitution(openSans, OpenSansSubstitute());
}

void AppFonts::SizeStandardFontsInPixels()
{
    QFont font = QApplication::font();
    if (font.pixelSize() > 0)
        return;
    constexpr double kReferenceDpi = 96;
    font.setPixelSize(std::max(1, qRound(font.pointSizeF() * kReferenceDpi / 72)));
    // Without a class name this also drops the per-class fonts (menus,
    // message boxes) that the platform's theme gave in points.
    QApplication::setFont(font);
}

QString AppFonts::StatusReason(int status)
{
    switch (status) {
    case 0:
        return {};
    case -1:
        return QStringLiteral("Parameter error. (Plugin)");
    case 1:
    case -50:
        return QStringLiteral("Parameter error. (System)");
    case -43:
        return QStringLiteral("File not found.");
    case -108:
        return QStringLiteral("File is not a font file.");
    default:
        return QStringLiteral("Error: ") + QString::number(status);
    }
}

void AppFonts::LoadFonts(const QString& fontsFolder, const MessageBox& messageBox, const IsInstalled& isInstalled,
                         const Activate& activate)
{
    // Which fonts the system has is asked before any is registered: a
    // registration makes the font database read the system's fonts anew at
    // the next question.
    QList<Font> missing;
    for (const Font& font : Table())
        if (!isInstalled(font))
            missing << font;
    for (const Font& font : std::as_const(missing)) {
        const QString path = QDir(fontsFolder).filePath(font.FileName);
        if (!QFileInfo(path).isFile()) {
            messageBox(QStringLiteral("Font not found\nFont could not be installed"));
            continue;
        }
        const int status = activate(path);
        if (status != Active)
            messageBox(StatusReason(status) + QStringLiteral("\n\nFont could not be installed"));
    }
}

bool AppFonts::SystemHasFont(const Font& font)
{
    if (!QFontDatabase::families().contains(font.Family))
        return false;
    for (const QString& style : QFontDatabase::styles(font.Family)) {
        if (QFontDatabase::italic(font.Family, style))
            continue;
        const int weight = QFontDatabase::weight(font.Family, style);
        if (font.Bold ? weight == QFont::Bold : weight == QFont::Normal)
            return true;
    }
    return false;
}

QStringList AppFonts::InstalledNames()
{
    QStringList names;
    for (const Font& font : Table())
        if (SystemHasFont(font))
            names << font.Name;
    return names;
}

int AppFonts::ActivateForProcess(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return FileNotFound;
    return QFontDatabase::addApplicationFont(path) >= 0 ? Active : NotAFontFile;
}
