#pragma once
// The records of the update manifest.
//
// Information is their common base. Each record class lists its properties
// in a hand-written table (name, type, visibility, whether computed,
// readable, writable, shared, and accessors). From that table the base copies
// records, writes their JSON form and fills them from JSON; values pass
// between the table's accessors as QVariant: plain values, records
// (InformationPtr), pictures (QImage), dictionaries (QVariantMap), other
// objects (QObject*) and arrays (QVariantList).
//
// UpdateInformation is one entry of the manifest, BinaryInformation the
// download record of one platform build.
#include "updater/VudeException.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace Vude {

class Information;
class BinaryInformation;
class HTTPSocketAsync;
using InformationPtr = std::shared_ptr<Information>;
using BinaryInformationPtr = std::shared_ptr<BinaryInformation>;

// A lookup of a field name that the record does not have.
VOREL_EXCEPTION_CLASS(KeyNotFoundException, RuntimeException)

struct PropertyInfo {
    QString Name;
    QString Type; // "String", "Boolean", "Int64", "Double", "Picture", "Dictionary", a class name, ...
    bool IsPublic = true;
    bool IsComputed = false;
    bool CanRead = true;
    bool CanWrite = true;
    bool IsShared = false;
    std::function<QVariant(const Information&)> Get;
    std::function<void(Information&, const QVariant&)> Set;
};

class Information : public QObject {
    Q_OBJECT
public:
    ~Information() override;

    // "Vude.UpdateInformation", ...
    virtual QString ClassName() const = 0;
    // The class's property table: the base's rows, then the class's own in
    // alphabetical order (case ignored).
    virtual const QList<PropertyInfo>& Properties() const = 0;

    // The record's JSON form: every public, not shared, readable and
    // writable property of a scalar type, under its own name.
    virtual QJsonObject ConvertToJSON() const;
    // The reason the last IsValid() left ("" before the first).
    virtual QString InvalidReason() const { return mInvalidReason; }
    // Runs the class's validity rule anew and keeps its reason.
    bool IsValid();

protected:
    Information() = default;
    // The copy: called by each class's constructor taking another record.
    // Throws VudeException "Must clone from like types" for a record of
    // another class, or when a value cannot be copied.
    void CopyFrom(const Information& other);
    // The class's validity rule: true when the record is invalid; may set
    // reason. The base has none.
    virtual bool IsInvalid(QString& reason);
    // A new record of this class copied from this one; nullptr when the
    // class has no such constructor.
    virtual InformationPtr NewCopy() const { return nullptr; }
    // The base's two rows.
    static QList<PropertyInfo> BaseProperties();

    static QVariant CloneValue(const QVariant& value);

private:
    QString mInvalidReason;
};

// Fills the writable properties of target from the keys of json that name
// them; JSON objects and arrays are left to the record's own constructor.
// A value of the wrong kind throws VudeException.
void JSONToProperties(const QJsonObject& json, Information& target);

class BinaryInformation : public Information {
    Q_OBJECT
public:
    BinaryInformation() = default;
    explicit BinaryInformation(bool isExecutableNameRequired);
    BinaryInformation(bool isExecutableNameRequired, const QJsonObject& data);
    // The copy constructor (from a record of exactly this class).
    explicit BinaryInformation(const Information& other);

    QString ClassName() const override { return QStringLiteral("Vude.BinaryInformation"); }
    const QList<PropertyInfo>& Properties() const override;

    QString ExecutableName;
    QString Hash;
    QString URL;
    // The archive's file name: the URL's last path segment, percent-decoded.
    QString FileName() const;
    bool ExecutableNameRequired() const { return IsExecutableNameRequired; }

    // "Hash", "URL", and "ExecutableName" when it is not empty.
    QJsonObject ToJSON() const;

protected:
    bool IsInvalid(QString& reason) override;
    InformationPtr NewCopy() const override;

private:
    bool IsExecutableNameRequired = false;
};

class UpdateInformation : public Information {
    Q_OBJECT
public:
    UpdateInformation();
    explicit UpdateInformation(const QJsonObject& data);
    explicit UpdateInformation(const Information& other);
    ~UpdateInformation() override;

    QString ClassName() const override { return QStringLiteral("Vude.UpdateInformation"); }
    const QList<PropertyInfo>& Properties() const override;
    QJsonObject ConvertToJSON() const override;

    QString AppName;
    qint64 ImageScale = 1;
    QString ImageURL;
    QString MinimumRequiredVersion;
    bool RequiresPayment = false;
    bool UseTransparency = true;
    QString Version;

    // The six binary names, in their fixed order.
    static QStringList BinaryNames();
    // True unless name begins with "Mac".
    static bool BinaryNeedsExecutableName(const QString& name);
    // This build's record: the one the platform getters answer.
    static constexpr const char* kThisPlatformBinary = "LinuxBinary64bit";

    QMap<QString, BinaryInformationPtr>& Binaries();
    BinaryInformationPtr FetchBinary(const QString& name);
    void RemoveBinary(const QString& name);
    BinaryInformationPtr PlatformBinary32bit() const;
    BinaryInformationPtr PlatformBinary64bit() const;
    BinaryInformationPtr PlatformBinaryAny() const;
    BinaryInformationPtr PlatformBinarySameBitness() const;

    // 3 for a final release, 2 for "b", 1 for "a", 0 for "d" in Version.
    qint64 StageCode() const;
    // VersionToDouble(Version); throws for a badly formed version.
    double VersionAsDouble() const;
    // ConvertToJSON with a new "Security Token" each time.
    QJsonObject ToJSON() const { return ConvertToJSON(); }

    // Field access by name; an unknown name throws KeyNotFoundException.
    QVariant GetByName(const QString& name) const;
    void SetByName(const QString& name, const QVariant& value);

    // ---- release notes and picture
    QString ReleaseNotes() const { return mReleaseNotes; }
    // Notes whose first line (or a leading HTML comment) names an https
    // address: that address is fetched in the background and the rest is
    // kept as the notes. Blank notes become the "no information" text.
    void SetReleaseNotes(const QString& value);
    QString ReleaseNotesFromURL() const { return mReleaseNotesFromURL; }
    QString DisplayReleaseNotes() const;
    // The picture once it has arrived; the first reads start its fetch and
    // answer a null image meanwhile. Its device pixel ratio is ImageScale.
    QImage Image();
    // The picture's size in display points (pixels / ImageScale, whole).
    QSize ImageSize() const;

    HTTPSocketAsync* ReleaseNotesSocketForTest() const { return ReleaseNotesSocket; }

signals:
    void ImageReceived(Vude::UpdateInformation* entry);
    void ReleaseNotesReceived(Vude::UpdateInformation* entry);

protected:
    bool IsInvalid(QString& reason) override;
    InformationPtr NewCopy() const override;

private:
    void ReleaseNotesSocket_ContentReceived(const QString& url, int status, const QByteArray& content);
    void ImageSocket_ContentReceived(const QString& url, int status, const QByteArray& content);

    QMap<QString, BinaryInformationPtr> mBinaries;
    bool mBinariesMade = false;
    QImage mImage;
    QString mReleaseNotes;
    QString mReleaseNotesFromURL;
    HTTPSocketAsync* ImageSocket = nullptr;
    HTTPSocketAsync* ReleaseNotesSocket = nullptr;
};

using UpdateInformationPtr = std::shared_ptr<UpdateInformation>;

} // namespace Vude

Q_DECLARE_METATYPE(Vude::InformationPtr)
