#include "AppFonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

const QList<AppFonts::Font>& AppFonts::Table()
{
    static const QList<Font> table = {
        {QStringLiteral("Open Sans Bold"), QStringLiteral("Open Sans"), true, QStringLiteral("OpenSans-Bold.ttf")},
        {QStringLiteral("Open Sans"), QStringLiteral("Open Sans"), false, QStringLiteral("OpenSans-Regular.ttf")},
        {QStringLiteral("Noto Sans SC Bold"), QStringLiteral("Noto Sans CJK SC"), true,
         QStringLiteral("NotoSansCJK-Bold.ttc")},
        {QStringLiteral("Noto Sans SC"), QStringLiteral("Noto Sans CJK SC"), false,
         QStringLiteral("NotoSansCJK-Regular.ttc")},
    };
    return table;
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
    for (const Font& font : Table()) {
        if (isInstalled(font))
            continue;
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

int AppFonts::ActivateForProcess(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return FileNotFound;
    return QFontDatabase::addApplicationFont(path) >= 0 ? Active : NotAFontFile;
}
