/*
 * Judges a translation table against the texts built into the code. Expanding the .def lists gives
 * one list of keys with their English texts, and a table read from JSON is walked against it,
 * gathering problems as strings instead of stopping at the first. Small counters reduce a text to
 * its markers and ampersands, so that a translation is held to those and stays free in its
 * wording. Font files are chosen separately and passed in; choosing them reads QFont's global
 * substitutions, which must be registered beforehand.
 */
#include "TranslationCheck.h"

#include "app/AppFonts.h"
#include "core/LocalizedStrings.h"
#include "updater/VudeException.h"
#include "updater/VudeLocale.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRawFont>
#include <QRegularExpression>

namespace i18n {

namespace {

// Goes by the case-sensitive spelling of the name: kcap_OK and kStopButton count as captions,
// ktxt_NewFirmware does not. A name outside these patterns escapes the test for merged captions in
// Check.
bool isCaptionName(const QString& name)
{
    return name.startsWith(QLatin1String("kcap_")) || name.startsWith(QLatin1String("kCAP_")) ||
           name.endsWith(QLatin1String("Button")) || name.endsWith(QLatin1String("Label"));
}

// The "%x" markers in the order they stand.
QStringList percentMarkers(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("%[dnl]"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    // Left unsorted, so "%d %n" differs from "%n %d": a translation must keep the English order,
    // and a marker used twice must come twice.
    return found;
}

// The "<<Name>>" markers, sorted: callers replace every occurrence, so their
// order is free.
QStringList angleMarkers(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("<<[A-Za-z]+>>"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    // Sorting keeps duplicates, so a marker that stands twice in English must still stand twice.
    found.sort();
    return found;
}

struct Ampersands {
    int accelerators = 0; // single "&" before a letter
    int literal = 0;      // "&&"
    int stray = 0;        // a single "&" with no letter after it
    bool operator==(const Ampersands&) const = default;
};

// Reads from left to right and takes pairs first: "&&&File" counts one literal and one
// accelerator, "Quit && Install" one literal, and an "&" at the very end one stray.
Ampersands ampersands(const QString& text)
{
    Ampersands a;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
            ++a.literal;
            // Steps over the second half of the pair, which would otherwise be counted again.
            ++i;
        } else if (i + 1 < text.size() && text.at(i + 1).isLetter()) {
            ++a.accelerators;
        } else {
            ++a.stray;
        }
    }
    return a;
}

QString describe(const QStringList& list)
{
    return list.isEmpty() ? QStringLiteral("none") : list.join(QLatin1Char(' '));
}

} // namespace

const QList<CodeText>& CodeTexts()
{
    // Built on the first call and kept for the rest of the run; Check holds pointers to its
    // elements, so the list must not change once filled.
    static const QList<CodeText> texts = [] {
        QList<CodeText> all;
// The name in the list makes both the key and the caption flag, so renaming an entry changes the
// key the tables must use.
#define VOREL_LOCALIZED(name, englishDefault)                                                                \
    all.append({QStringLiteral("LocalizedStrings." #name), QString::fromUtf8(englishDefault), isCaptionName(#name)});
#include "core/LocalizedStrings.def"
#undef VOREL_LOCALIZED
#define VUDE_TEXT(name, englishDefault)                                                                      \
    all.append({QStringLiteral("VudeLocale." #name), QStringLiteral(englishDefault), isCaptionName(#name)});
#include "updater/VudeLocale.def"
#undef VUDE_TEXT
#define VUDE_EXCEPTION_TEXT(name, englishDefault)                                                            \
    all.append({QStringLiteral("VudeException." #name), QStringLiteral(englishDefault), false});
#include "updater/VudeExceptionTexts.def"
#undef VUDE_EXCEPTION_TEXT
        return all;
    }();
    return texts;
}

Table ReadTable(const QString& path, QStringList* problems)
{
    Table table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problems << path + QStringLiteral(": cannot be opened");
        return table;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Malformed JSON gives a null document and ends here, as does a valid document with an array
    // at the top.
    if (!doc.isObject()) {
        *problems << path + QStringLiteral(": not a JSON object: ") + error.errorString();
        return table;
    }
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Such an entry is left out of the table, so Check also calls its key missing if the code
        // knows it.
        if (!it.value().isString())
            *problems << it.key() + QStringLiteral(": not a text");
        else
            table.insert(it.key(), it.value().toString());
    }
    return table;
}

QList<QStringList> FontFilesFor(const QString& localeId, const QString& fontsFolder)
{
    // The same choice as the program's: the CJK family for Chinese, else Open
    // Sans with its substitution for the letters it lacks.
    const bool chinese = localeId.startsWith(QLatin1String("zh"), Qt::CaseInsensitive);
    const QString family = chinese ? QStringLiteral("Noto Sans CJK SC") : QStringLiteral("Open Sans");
    QList<QStringList> weights;
    // The lists come out regular first, then bold. A weight without a matching font gives an empty
    // list, and Check then finds no character drawable at that weight.
    for (const bool bold : {false, true}) {
        QStringList files;
        QStringList families{family};
        families += QFont::substitutes(family);
        for (const QString& wanted : families)
            for (const AppFonts::Font& font : AppFonts::Table())
                if (font.Family.compare(wanted, Qt::CaseInsensitive) == 0 && font.Bold == bold)
                    files << QDir(fontsFolder).filePath(font.FileName);
        weights << files;
    }
    return weights;
}

QStringList Check(const Table& table, const QList<QStringList>& fontFiles)
{
    QStringList problems;
    QHash<QString, const CodeText*> known;
    for (const CodeText& text : CodeTexts())
        known.insert(text.key, &text);
    for (auto it = table.begin(); it != table.end(); ++it)
        if (!known.contains(it.key()))
            problems << it.key() + QStringLiteral(": unknown key");

    QList<QList<QRawFont>> fonts;
    for (const QStringList& files : fontFiles) {
        QList<QRawFont> weight;
        for (const QString& file : files) {
            QRawFont font(file, 12);
            if (!font.isValid())
                problems << file + QStringLiteral(": font cannot be read");
            // An unreadable font still takes its place in the list; the isValid test further down
            // keeps it from counting as able to draw.
            weight << font;
        }
        fonts << weight;
    }

    QHash<QString, QString> captionByText; // translated caption -> its key
    for (const CodeText& code : CodeTexts()) {
        const QString& key = code.key;
        if (!table.contains(key)) {
            problems << key + QStringLiteral(": missing");
            continue;
        }
        const QString text = table.value(key);
        if (text.trimmed().isEmpty()) {
            problems << key + QStringLiteral(": empty");
            continue;
        }
        if (percentMarkers(text) != percentMarkers(code.english))
            problems << key + QStringLiteral(": markers %1, English has %2")
                                  .arg(describe(percentMarkers(text)), describe(percentMarkers(code.english)));
        if (angleMarkers(text) != angleMarkers(code.english))
            problems << key + QStringLiteral(": markers %1, English has %2")
                                  .arg(describe(angleMarkers(text)), describe(angleMarkers(code.english)));
        const Ampersands mine = ampersands(text), english = ampersands(code.english);
        if (!(mine == english))
            problems << key + QStringLiteral(": accelerators %1/%2/%3, English has %4/%5/%6")
                                  .arg(mine.accelerators).arg(mine.literal).arg(mine.stray)
                                  .arg(english.accelerators).arg(english.literal).arg(english.stray);
        if (code.english.contains(QChar(0x2026)) != text.contains(QChar(0x2026)))
            problems << key + QStringLiteral(": ellipsis \u2026 differs from English");
        if (key == QLatin1String("LocalizedStrings.kcap_logs") &&
            (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')) || text.contains(QLatin1String(".."))))
            problems << key + QStringLiteral(": a folder name holds a separator or \"..\"");
        // The first caption with a given text claims it, and later ones are compared with that
        // one. Captions with the same English may share a translation; two different English
        // captions may not.
        if (code.caption) {
            const QString other = captionByText.value(text);
            if (!other.isEmpty() && known.value(other)->english != code.english)
                problems << key + QStringLiteral(": same caption as ") + other;
            else if (other.isEmpty())
                captionByText.insert(text, key);
        }
        for (int w = 0; w < fonts.size(); ++w) {
            // UCS-4 yields whole code points, so a character beyond U+FFFF is looked up as one and
            // not as two surrogates.
            for (const char32_t c : text.toUcs4()) {
                // Line breaks and spaces need no visible glyph, so a font lacking them is no
                // problem.
                if (QChar::category(c) == QChar::Other_Control || QChar::isSpace(c))
                    continue;
                bool drawn = false;
                // One font of the weight is enough, so a substitute may supply what the family
                // lacks.
                for (const QRawFont& font : fonts.at(w))
                    drawn = drawn || (font.isValid() && font.supportsCharacter(c));
                if (!drawn)
                    problems << key + QStringLiteral(": U+%1 cannot be drawn in %2")
                                          .arg(uint(c), 4, 16, QLatin1Char('0'))
                                          .arg(fontFiles.at(w).join(QStringLiteral(", ")));
            }
        }
    }
    return problems;
}

} // namespace i18n
