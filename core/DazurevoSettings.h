#pragma once
// A store of named settings kept in memory and written through to one small
// XML file (root "settings", one "setting" element per key with the
// attributes "namestring" and "valuestring"). Progress and failures to read
// or write the file are reported through the Log and Error signals, never as
// exceptions. Writes are atomic (temporary file + rename). Only a regular
// file of at most 1 MB is read. A file that cannot be read or parsed (or a
// pipe, a link to a device, a huge file in its place) is moved aside
// (LastSetAsidePath()) and the store starts empty, so the user's old
// settings are never silently overwritten; a folder in its place is left
// alone, and saving then fails.
//
// The program's keys, their types and defaults are one table (PreferenceKeys.h);
// callers read them typed with Get(Pref::…) and never supply a default.
//
// Main thread only, except that a PendingSave is written on any thread.
#include "core/DataFiles.h"
#include "core/PreferenceKeys.h"

#include <QByteArray>

#include <QFileInfo>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <type_traits>

class DazurevoSettings : public QObject {
    Q_OBJECT
public:
    using Dictionary = QMap<QString, QVariant>;
    using PresetPtr = std::shared_ptr<Dictionary>;

    // The file named after the bundle identifier in the user's data folder.
    DazurevoSettings();
    // The given file.
    explicit DazurevoSettings(const QFileInfo& fileLocation);
    // An absolute path is taken as the file; a plain name is a file of that
    // name in the user's data folder.
    explicit DazurevoSettings(const QString& nameOrPath);

    // When true every stored value rewrites the file at once.
    bool AlwaysSave = true;
    // The settings. Values loaded from the file are text; values stored in
    // this run keep their type until the next Load.
    Dictionary Values;

    void Load();
    void Save();

    // The file as the settings stand now, to be written later on any
    // thread: a write that is overtaken by a newer one (of this store, on
    // any thread) is dropped, so the file always ends with the newest
    // settings written.
    class PendingSave {
    public:
        PendingSave() = default;
        DataFiles::WriteResult Write() const;
        bool IsEmpty() const { return !mOrder; }

    private:
        friend class DazurevoSettings;
        struct Order;
        std::shared_ptr<Order> mOrder;
        quint64 mGeneration = 0;
        QString mPath;
        QByteArray mDocument;
    };
    PendingSave SaveLater();
    // The failure of a PendingSave, reported as Save reports its own.
    void ReportSaveError(const DataFiles::WriteResult& failure);
    // The stored value; for a missing key the table's default, stored only
    // when the table says a read stores it. A key the table does not have
    // reads as "" and stores nothing.
    QVariant GetValue(const QString& key);
    void SetValue(const QString& key, const QVariant& value);
    // Typed reads and writes of the table's keys. A value is stored in its
    // text form, so it reads the same in this run and after a load.
    QString Get(const Pref::TextKey& key) { return ValueText(GetValue(key)); }
    bool Get(const Pref::BooleanKey& key) { return ToBool(GetValue(key)); }
    double Get(const Pref::NumberKey& key) { return GetValue(key).toDouble(); }
    template <typename T>
    void Set(const Pref::Key<T>& key, const std::type_identity_t<T>& value)
    {
        SetValue(key, ValueText(QVariant::fromValue(value)));
    }
    bool HasKey(const QString& key) const;
    void RemoveSetting(const QString& key);
    void Erase(bool deleteFile);

    QVariant Operator_Lookup(const QString& key) { return GetValue(key); }
    void Operator_LookupAssign(const QString& key, const QString& value);

    void AddPreset(const QString& name, const PresetPtr& settings);
    PresetPtr Preset(const QString& name) const;
    bool HasPreset(const QString& name) const;
    void LoadPreset(const QString& name, const QStringList& exclude = {});
    void RemovePreset(const QString& name);
    void RemoveAllPresets();

    QString FilePath() const { return mPath; }
    // Where the last unreadable file was moved to ("" when none was).
    QString LastSetAsidePath() const { return mSetAside; }
    // Why that file could not be read.
    QString SetAsideReason() const { return mSetAsideReason; }
    // Why the last Save could not write the file ("" when it could).
    QString LastSaveError() const { return mLastSaveError; }

    // The text a value is written as: Booleans "True"/"False", numbers as
    // decimal text that reads back as the same number.
    static QString ValueText(const QVariant& value);
    // Reads a Boolean preference value ("True"/"False" or a Boolean).
    static bool ToBool(const QVariant& value);

signals:
    void Error(const QString& message);
    void Log(const QString& message);

private:
    void setAsideDamagedFile(const QString& reason);

    QString mPath;
    std::shared_ptr<PendingSave::Order> mOrder;
    QMap<QString, PresetPtr> mPresets;
    QString mSetAside;
    QString mLastSaveError;
    QString mSetAsideReason;
};
