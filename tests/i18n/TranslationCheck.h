#pragma once
// The check every translation table must pass: for each text of the code
// (the named texts, the updater's texts and its exception's texts) the table
// holds a text that keeps the English text's markers, accelerators and
// ellipsis, captions that differ in English stay different, the log folder's
// name stays one plain folder name, and every character can be drawn by the
// fonts the program uses for that language.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace i18n {

struct CodeText {
    QString key;     // "LocalizedStrings.kcap_OK"
    QString english; // its English default
    bool caption;    // a caption callers may compare (button, menu item, label)
};

// Every text the code looks up, taken from the code's own lists.
const QList<CodeText>& CodeTexts();

using Table = QHash<QString, QString>;

// Reads a table file (a flat JSON object of key -> text). A file that cannot be
// read or holds something other than texts gives a problem in `problems`.
Table ReadTable(const QString& path, QStringList* problems);

// The font files (in fontsFolder) that draw text of the language: one list per
// weight, the first file of a list being the family the program picks and the
// others its substitutes.
QList<QStringList> FontFilesFor(const QString& localeId, const QString& fontsFolder);

// The problems of one table, each naming its key; empty when it passes.
// fontFiles: as FontFilesFor gives; every character must be drawable at
// every weight.
QStringList Check(const Table& table, const QList<QStringList>& fontFiles);

} // namespace i18n
