/*
 * Checks on construction that the preferences file can be read and holds a JSON object; the parsed
 * content is not kept.
 */
#include "AppUpdater.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <stdexcept>

IdleUpdateChecker::IdleUpdateChecker(const QString& prefsFolder, const QString& prefsFileName)
{
    QFile file(QDir(prefsFolder).filePath(prefsFileName));
    // A missing file is accepted; one that exists but cannot be opened or parsed throws.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file.fileName().toStdString() + ": " +
                                 file.errorString().toStdString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A file holding [1] parses without error yet throws too, as its top level is an array.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error(file.fileName().toStdString() + " is not a JSON object: " +
                                 error.errorString().toStdString());
}
