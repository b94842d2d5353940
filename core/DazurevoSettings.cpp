/*
 * Keeps named settings in memory and mirrors them to one XML file. Each constructor fixes the path
 * and calls Load, which fills Values from the file; lookups and changes then work on Values. Save
 * makes a document with SaveLater and puts it on disk at once with PendingSave::Write, while other
 * callers may hold the pending save and write it afterwards. Writes to one path share an Order,
 * whose lock and generation numbers stop an older document from replacing a newer one. Presets are
 * held apart from Values until LoadPreset copies their entries in.
 */
#include "core/DazurevoSettings.h"

#include "core/DataFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <mutex>
#include <stdexcept>

namespace {

QString userDataFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty())
        throw std::runtime_error("no application data folder for this user");
    return folder;
}

const QString kLineEnds = QStringLiteral("\n\n");

} // namespace

DazurevoSettings::DazurevoSettings() : mPath(QDir(userDataFolder()).filePath(QStringLiteral("com.morv.kivvorel")))
{
    Load();
}

DazurevoSettings::DazurevoSettings(const QFileInfo& fileLocation) : mPath(fileLocation.absoluteFilePath())
{
    // Nothing can be connected to the signals during construction, so what this first Load emits
    // goes unheard. AppProperties::Prefs() connects afterwards and loads again; mSetAside still
    // names a file moved in the first pass, because Load does not clear it.
    Load();
}

DazurevoSettings::DazurevoSettings(const QString& nameOrPath)
    : mPath(QDir::isAbsolutePath(nameOrPath) ? nameOrPath : QDir(userDataFolder()).filePath(nameOrPath))
{
    Load();
}

void DazurevoSettings::Load()
{
    Values = Dictionary();
    emit Log(QStringLiteral("Locating Settings File"));
    if (mPath.isEmpty())
        return;
    // Values is empty here, so a missing file is created as a settings document without entries
    // and then read back like an existing one.
    if (!QFileInfo::exists(mPath))
        Save();
    emit Log(QStringLiteral("Settings File Exists"));
    emit Log(QStringLiteral("Loading Settings to XMLDocument"));

    // Collected apart from Values, so that a document broken halfway contributes nothing.
    QList<std::pair<QString, QString>> settings;
    // Only a regular file of settings' size is read: a pipe, a device or a
    // huge file in its place is judged unreadable without reading it.
    const DataFiles::ReadResult file = DataFiles::ReadSmall(mPath, DataFiles::kSettingsBound);
    // raiseError puts the reader at its end, so the loop below is skipped and a file that was not
    // read takes the same error path as bad XML. An empty file counts as bad XML.
    QXmlStreamReader xml;
    if (file.status == DataFiles::ReadResult::Read)
        xml.addData(file.content);
    else
        xml.raiseError(file.reason);
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            // Depth 1 is the root. Entries are its direct children, whatever their element name; a
            // missing valuestring gives an empty value.
            if (depth == 2) {
                const QXmlStreamAttributes attrs = xml.attributes();
                if (attrs.hasAttribute(QStringLiteral("namestring")))
                    settings.append({attrs.value(QStringLiteral("namestring")).toString(),
                                     attrs.value(QStringLiteral("valuestring")).toString()});
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    if (xml.hasError()) {
        const QString text = QStringLiteral("Could Not Load XML File: ") + QDir::toNativeSeparators(mPath) +
                             kLineEnds + QStringLiteral("Error: ") + QString::number(int(xml.error()));
        emit Log(text);
        emit Error(text);
        settings.clear();
        setAsideDamagedFile(file.status == DataFiles::ReadResult::Read ? xml.errorString() : file.reason);
    }

    emit Log(QStringLiteral("Reading Settings Data to Object"));
    for (const auto& [key, value] : settings) {
        emit Log(QStringLiteral("Found Setting: ") + key + QStringLiteral(" with value '") + value +
                 QStringLiteral("'"));
        Values.insert(key, value);
    }
    emit Log(QStringLiteral("Finished Loading Settings from XMLDocument"));
}

void DazurevoSettings::setAsideDamagedFile(const QString& reason)
{
    // The move must come before Save, whose rename would otherwise overwrite the damaged file.
    // Load calls this before filling Values, so the fresh file has no entries. If nothing was
    // moved, as with a folder in the way, nothing is written either.
    const QString target = DataFiles::SetAside(mPath);
    if (!target.isEmpty()) {
        mSetAside = target;
        mSetAsideReason = reason;
        Save(); // a fresh, readable file takes its place
    }
}

// The writes of one store, in the order their documents were made.
struct DazurevoSettings::PendingSave::Order {
    std::mutex lock;
    quint64 made = 0;    // the generation of the newest document made
    quint64 written = 0; // ... and of the newest one written
};

DazurevoSettings::PendingSave DazurevoSettings::SaveLater()
{
    emit Log(QStringLiteral("Saving"));
    if (!mOrder) {
        // One order per file: a store made afresh on the same file (after
        // a reset) still waits for the writes of the one before.
        static std::mutex ordersLock;
        static QHash<QString, std::weak_ptr<PendingSave::Order>> orders;
        const std::lock_guard<std::mutex> held(ordersLock);
        // The table holds weak pointers and keeps no order alive: once no store or pending save
        // uses the path's order, lock() gives null and counting starts again from 0.
        mOrder = orders.value(mPath).lock();
        if (!mOrder) {
            mOrder = std::make_shared<PendingSave::Order>();
            orders.insert(mPath, mOrder);
        }
    }
    PendingSave pending;
    pending.mOrder = mOrder;
    pending.mPath = mPath;
    {
        const std::lock_guard<std::mutex> held(mOrder->lock);
        pending.mGeneration = ++mOrder->made;
    }
    if (mPath.isEmpty())
        return pending;
    if (!QFileInfo::exists(mPath))
        emit Log(QStringLiteral("File does not exist, creating..."));
    emit Log(QStringLiteral("Loading data to Object"));

    QXmlStreamWriter xml(&pending.mDocument);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("settings"));
    for (auto it = Values.constBegin(); it != Values.constEnd(); ++it) {
        // Types are not written, so Load gives back strings: a boolean true is stored as "True"
        // and returns as that text.
        const QString value = ValueText(it.value());
        emit Log(QStringLiteral("Found Setting: ") + it.key() + QStringLiteral(" with value '") + value +
                 QStringLiteral("'"));
        xml.writeStartElement(QStringLiteral("setting"));
        xml.writeAttribute(QStringLiteral("namestring"), it.key());
        xml.writeAttribute(QStringLiteral("valuestring"), value);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return pending;
}

DataFiles::WriteResult DazurevoSettings::PendingSave::Write() const
{
    if (!mOrder || mPath.isEmpty())
        return {};
    // Held through the whole write, since writes to this path within the process go through the
    // same temporary name.
    const std::lock_guard<std::mutex> held(mOrder->lock);
    // If document 2 is written before document 1, written is already 2 when 1 arrives; 1 <= 2
    // drops it, and the caller sees success.
    if (mGeneration <= mOrder->written)
        return {}; // a newer document is on disk already
    // Written beside the file and renamed over it: the old file stays until
    // the new one is whole on disk.
    DataFiles::WriteResult written = DataFiles::WriteAtomically(mPath, mDocument);
    if (written)
        mOrder->written = mGeneration;
    return written;
}

void DazurevoSettings::ReportSaveError(const DataFiles::WriteResult& failure)
{
    // Stored before the signal goes out, because AppProperties::HandlePrefError asks for the
    // reason and ignores an error without one.
    mLastSaveError = failure.reason;
    emit Error(QStringLiteral("Could Not Save XML File: ") + QDir::toNativeSeparators(mPath) + kLineEnds +
               QStringLiteral("Error: ") + QString::number(int(failure.error)));
}

void DazurevoSettings::Save()
{
    mLastSaveError.clear();
    const PendingSave pending = SaveLater();
    if (mPath.isEmpty())
        return;
    emit Log(QStringLiteral("Saving XML file"));
    if (const DataFiles::WriteResult written = pending.Write(); !written) {
        ReportSaveError(written);
        return;
    }
    emit Log(QStringLiteral("Saved."));
}

QVariant DazurevoSettings::GetValue(const QString& key)
{
    auto it = Values.constFind(key);
    if (it != Values.constEnd())
        return it.value();
    // Reading a StoresDefault row changes the store: the key then exists for HasKey and goes into
    // the next document. Other rows give their default and leave Values alone; a key without a row
    // gives an empty string.
    const Pref::Row* row = Pref::Find(key);
    if (!row)
        return QString();
    const QString defaultValue = QString::fromLatin1(row->Default);
    if (row->Read == Pref::Reading::StoresDefault) {
        Values.insert(key, defaultValue);
        if (AlwaysSave)
            Save();
    }
    return defaultValue;
}

void DazurevoSettings::SetValue(const QString& key, const QVariant& value)
{
    Values.insert(key, value);
    if (AlwaysSave)
        Save();
}

void DazurevoSettings::Operator_LookupAssign(const QString& key, const QString& value)
{
    SetValue(key, value);
}

bool DazurevoSettings::HasKey(const QString& key) const
{
    return Values.contains(key);
}

void DazurevoSettings::RemoveSetting(const QString& key)
{
    Values.remove(key);
}

void DazurevoSettings::Erase(bool deleteFile)
{
    if (deleteFile && !mPath.isEmpty()) {
        const QFileInfo info(mPath);
        if (info.exists() && !info.isDir())
            QFile::remove(mPath);
    }
    Values = Dictionary();
    // With deleteFile nothing is written here, as a save would bring the file back; without it, a
    // document with no entries replaces the old one.
    if (!deleteFile)
        Save();
}

void DazurevoSettings::AddPreset(const QString& name, const PresetPtr& settings)
{
    if (name.isEmpty() || !settings)
        return;
    mPresets.insert(name, settings);
}

DazurevoSettings::PresetPtr DazurevoSettings::Preset(const QString& name) const
{
    return mPresets.value(name);
}

bool DazurevoSettings::HasPreset(const QString& name) const
{
    return mPresets.contains(name);
}

void DazurevoSettings::LoadPreset(const QString& name, const QStringList& exclude)
{
    const PresetPtr preset = mPresets.value(name);
    if (!preset)
        return;
    // Lays the preset over the current settings: keys it lacks keep their values. The result stays
    // in memory until a save.
    for (auto it = preset->constBegin(); it != preset->constEnd(); ++it)
        if (!exclude.contains(it.key()))
            Values.insert(it.key(), it.value());
}

void DazurevoSettings::RemovePreset(const QString& name)
{
    mPresets.remove(name);
}

void DazurevoSettings::RemoveAllPresets()
{
    mPresets.clear();
}

QString DazurevoSettings::ValueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        // The shortest text that reads back as the same double: 0.1 gives "0.1". A float is
        // widened first, so 0.1f gives "0.10000000149011612".
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return QString::number(value.toULongLong());
    default:
        return value.toString();
    }
}

bool DazurevoSettings::ToBool(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Values loaded from the file are strings, so the text decides: " true " is true, while "1",
    // "yes" and an empty string are false.
    return value.toString().trimmed().compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}
