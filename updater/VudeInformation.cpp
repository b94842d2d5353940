/*
 * Implements the records that describe an update: one entry per version, with its downloads, notes
 * and picture. Copying, JSON conversion and access by name run over the property table of the
 * concrete class, so a field without a row there takes no part in them. JSON enters through the
 * constructors, and IsValid() then judges the result, asking each binary record in turn.
 * SetReleaseNotes() and Image() may start web requests; their handlers store the answer first and
 * then emit a signal. The destructor cuts those requests off.
 */
#include "updater/VudeInformation.h"

#include "updater/HTTPSocketAsync.h"
#include "updater/Vude.h"
#include "updater/VudeLocale.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>

#include <openssl/rand.h>

#include <iconv.h>

#include <cerrno>
#include <cmath>

namespace Vude {

// ---------------------------------------------------------------- base

Information::~Information() = default;

QList<PropertyInfo> Information::BaseProperties()
{
    QList<PropertyInfo> rows;
    // The getter casts const away because IsValid() stores its reason, so reading this property
    // updates mInvalidReason.
    rows << PropertyInfo{QStringLiteral("IsValid"), QStringLiteral("Boolean"), true, true, true, false, false,
                         [](const Information& r) { return QVariant(const_cast<Information&>(r).IsValid()); }, {}};
    rows << PropertyInfo{QStringLiteral("mInvalidReason"), QStringLiteral("String"), false, false, true, true, false,
                         [](const Information& r) { return QVariant(r.mInvalidReason); },
                         [](Information& r, const QVariant& v) { r.mInvalidReason = v.toString(); }};
    return rows;
}

bool Information::IsValid()
{
    // The reason starts empty, so a check that passes also clears the reason of an earlier
    // failure.
    QString reason;
    const bool invalid = IsInvalid(reason);
    mInvalidReason = reason;
    return !invalid;
}

// The base record has no rules of its own and accepts everything.
bool Information::IsInvalid(QString&)
{
    return false;
}

void Information::CopyFrom(const Information& other)
{
    // The table's accessors downcast without a check, so both records must be of the same class
    // before a row is used.
    if (ClassName() != other.ClassName())
        throw VudeException(QStringLiteral("Must clone from like types"), QStringLiteral("Vude.Information.Constructor"));
    // Computed properties first, so that setters deriving stored values run
    // before the stored values are copied.
    for (const bool computedPass : {true, false}) {
        // ReleaseNotes shows why two passes are needed: its setter clears mReleaseNotesFromURL and
        // rewrites mReleaseNotes, and the second pass then puts the source's stored texts in
        // place. With one pass the result would depend on the order of the rows.
        for (const PropertyInfo& p : Properties()) {
            if (p.IsComputed != computedPass || !p.CanRead || !p.CanWrite || p.IsShared)
                continue;
            try {
                p.Set(*this, CloneValue(p.Get(other)));
            } catch (VudeException& e) {
                // The exception is changed through the reference and passed on with a bare throw,
                // so its type and stack survive. A failing row gives, for example, "Can't clone
                // property (ImageSocket)".
                e.SetMessage(e.message() + QStringLiteral(" (") + p.Name + u')');
                throw;
            }
        }
    }
}

// Returns a value that shares no record with the source. Nested records and maps are copied in
// depth, plain values are returned as they are, and kinds that cannot be duplicated raise an
// exception instead of being shared unnoticed.
QVariant Information::CloneValue(const QVariant& value)
{
    // The exact type is compared as well, so only values stored as InformationPtr take this way.
    // Returned as it is, the pointer would leave both owners editing one record.
    if (value.canConvert<InformationPtr>() && value.metaType() == QMetaType::fromType<InformationPtr>()) {
        const InformationPtr record = value.value<InformationPtr>();
        if (!record)
            return QVariant();
        InformationPtr copy = record->NewCopy();
        if (!copy)
            throw VudeException(QStringLiteral("Can't find constructor"), QStringLiteral("Vude.Information.CloneValue"));
        return QVariant::fromValue(copy);
    }
    // QImage shares its pixels between copies; copy() gives the new record pixels of its own at
    // once.
    if (value.metaType() == QMetaType::fromType<QImage>())
        return QVariant(value.value<QImage>().copy());
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        // The binaries of an entry come through here, and the recursion gives each of them a
        // record of its own.
        const QVariantMap source = value.toMap();
        QVariantMap copy;
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            copy.insert(CloneValue(it.key()).toString(), CloneValue(it.value()));
        return copy;
    }
    // An unset picture or socket arrives as an invalid value and stays unset in the copy.
    if (!value.isValid())
        return QVariant();
    // A socket that exists lands here, so an entry can be copied only as long as it has made
    // neither of its sockets.
    if (value.metaType().flags().testFlag(QMetaType::PointerToQObject) ||
        value.metaType() == QMetaType::fromType<QVariantList>() || value.metaType() == QMetaType::fromType<QStringList>())
        throw VudeException(QStringLiteral("Can't clone property"), QStringLiteral("Vude.Information.CloneValue"));
    return value;
}

namespace {

bool isScalarType(const QString& type)
{
    static const QStringList plain{QStringLiteral("String"), QStringLiteral("Double"), QStringLiteral("Single"),
                                   QStringLiteral("Text"), QStringLiteral("Boolean")};
    // The prefixes cover the integer types of every width, such as Int64.
    return plain.contains(type) || type.startsWith(QLatin1String("Int")) || type.startsWith(QLatin1String("UInt"));
}

QJsonValue toJson(const QString& type, const QVariant& value)
{
    if (type == u"String" || type == u"Text")
        return value.toString();
    if (type == u"Boolean")
        return value.toBool();
    if (type == u"Double" || type == u"Single")
        return value.toDouble();
    // What remains after the tests above is an integer, because the caller lets only scalar types
    // through.
    return value.toLongLong();
}

} // namespace

// Writes the public scalar rows that can be both read and set. ReleaseNotes is among them although
// it is computed, while the private mReleaseNotes is not, so the notes appear once. Records and
// pictures are left out, and UpdateInformation adds its binaries itself.
QJsonObject Information::ConvertToJSON() const
{
    QJsonObject json;
    for (const PropertyInfo& p : Properties()) {
        if (p.IsShared || !p.CanRead || !p.CanWrite || !p.IsPublic || !isScalarType(p.Type))
            continue;
        json.insert(p.Name, toJson(p.Type, p.Get(*this)));
    }
    return json;
}

// Goes through the table and not the JSON, so unknown keys are ignored and setters run in table
// order. Properties before a failing one have already been set when the exception leaves, so the
// target is then only partly filled.
void JSONToProperties(const QJsonObject& json, Information& target)
{
    for (const PropertyInfo& p : target.Properties()) {
        if (!p.CanWrite || !json.contains(p.Name))
            continue;
        const QJsonValue value = json.value(p.Name);
        // A null or nested value counts as absent, and the property keeps the value it had.
        if (value.isObject() || value.isArray() || value.isNull() || value.isUndefined())
            continue;
        // Kinds are not converted into each other: the text "5" for a number, or 1 for a Boolean,
        // is refused.
        const auto wrongKind = [&] {
            return VudeException(QStringLiteral("The value of \"") + p.Name + QStringLiteral("\" is not of the type ") + p.Type,
                                 QStringLiteral("Vude.JSONToProperties"));
        };
        QVariant converted;
        if (p.Type == u"String" || p.Type == u"Text") {
            if (!value.isString())
                throw wrongKind();
            converted = value.toString();
        } else if (p.Type == u"Boolean") {
            if (!value.isBool())
                throw wrongKind();
            converted = value.toBool();
        } else if (p.Type == u"Double" || p.Type == u"Single") {
            if (!value.isDouble())
                throw wrongKind();
            converted = value.toDouble();
        } else if (p.Type.startsWith(QLatin1String("Int")) || p.Type.startsWith(QLatin1String("UInt"))) {
            // JSON numbers arrive as doubles. The floor test refuses 1.5, and the limit of 9.0e15
            // lies just below 2^53 (9007199254740992), up to which a double holds every whole
            // number exactly, so the cast below loses nothing.
            const double d = value.toDouble();
            if (!value.isDouble() || std::floor(d) != d || std::abs(d) > 9.0e15)
                throw wrongKind();
            converted = qint64(d);
        } else {
            // A scalar for a property of another type, such as Picture or Dictionary, ends here.
            throw wrongKind();
        }
        p.Set(target, converted);
    }
}

// ---------------------------------------------------------------- binary

BinaryInformation::BinaryInformation(bool isExecutableNameRequired) : IsExecutableNameRequired(isExecutableNameRequired) {}

BinaryInformation::BinaryInformation(bool isExecutableNameRequired, const QJsonObject& data)
    : IsExecutableNameRequired(isExecutableNameRequired)
{
    JSONToProperties(data, *this);
}

BinaryInformation::BinaryInformation(const Information& other)
{
    // IsExecutableNameRequired has a row of its own, so the copy takes it over although this
    // constructor does not name it.
    CopyFrom(other);
}

InformationPtr BinaryInformation::NewCopy() const
{
    // The cast selects the constructor that copies through the property table instead of the
    // class's own copy constructor.
    return std::make_shared<BinaryInformation>(static_cast<const Information&>(*this));
}

const QList<PropertyInfo>& BinaryInformation::Properties() const
{
    // Built on the first call and shared by all records of the class, which is why the accessors
    // take the record as an argument instead of capturing one.
    static const QList<PropertyInfo> table = [] {
        // Unchecked downcasts: a row of this table may be used only with a BinaryInformation.
        const auto self = [](const Information& r) -> const BinaryInformation& {
            return static_cast<const BinaryInformation&>(r);
        };
        const auto mut = [](Information& r) -> BinaryInformation& { return static_cast<BinaryInformation&>(r); };
        QList<PropertyInfo> rows = BaseProperties();
        rows << PropertyInfo{QStringLiteral("ExecutableName"), QStringLiteral("String"), true, false, true, true, false,
                             [=](const Information& r) { return QVariant(self(r).ExecutableName); },
                             [=](Information& r, const QVariant& v) { mut(r).ExecutableName = v.toString(); }};
        rows << PropertyInfo{QStringLiteral("FileName"), QStringLiteral("String"), true, true, true, false, false,
                             [=](const Information& r) { return QVariant(self(r).FileName()); }, {}};
        rows << PropertyInfo{QStringLiteral("Hash"), QStringLiteral("String"), true, false, true, true, false,
                             [=](const Information& r) { return QVariant(self(r).Hash); },
                             [=](Information& r, const QVariant& v) { mut(r).Hash = v.toString(); }};
        rows << PropertyInfo{QStringLiteral("IsExecutableNameRequired"), QStringLiteral("Boolean"), false, false, true,
                             true, false, [=](const Information& r) { return QVariant(self(r).IsExecutableNameRequired); },
                             [=](Information& r, const QVariant& v) { mut(r).IsExecutableNameRequired = v.toBool(); }};
        rows << PropertyInfo{QStringLiteral("URL"), QStringLiteral("String"), true, false, true, true, false,
                             [=](const Information& r) { return QVariant(self(r).URL); },
                             [=](Information& r, const QVariant& v) { mut(r).URL = v.toString(); }};
        return rows;
    }();
    return table;
}

QString BinaryInformation::FileName() const
{
    if (URL.isEmpty())
        return QString();
    // A URL ending in "/My%20App.zip" gives "My App.zip". Without a slash lastIndexOf() is -1, so
    // mid(0) takes the whole text; a URL that ends in a slash gives an empty name.
    return QUrl::fromPercentEncoding(URL.mid(URL.lastIndexOf(u'/') + 1).toUtf8());
}

QJsonObject BinaryInformation::ToJSON() const
{
    // Hash and URL are written even when empty. Whether an executable name is required is not
    // written, since UpdateInformation works it out again from the binary's name.
    QJsonObject json{{QStringLiteral("Hash"), Hash}, {QStringLiteral("URL"), URL}};
    if (!ExecutableName.isEmpty())
        json.insert(QStringLiteral("ExecutableName"), ExecutableName);
    return json;
}

bool BinaryInformation::IsInvalid(QString& reason)
{
    const QString missing = VudeLocale::kMissingReason(QString());
    // Only the first missing value is reported, in the order hash, URL, executable name; text of
    // nothing but spaces counts as missing.
    if (Hash.trimmed().isEmpty())
        reason = missing + QStringLiteral(" Hash");
    else if (URL.trimmed().isEmpty())
        reason = missing + QStringLiteral(" URL");
    else if (IsExecutableNameRequired && ExecutableName.trimmed().isEmpty())
        reason = missing + QStringLiteral(" Executable Name");
    else
        return false;
    return true;
}

// ---------------------------------------------------------------- entry

UpdateInformation::UpdateInformation() = default;

UpdateInformation::UpdateInformation(const QJsonObject& data) : UpdateInformation()
{
    // A "ReleaseNotes" key runs SetReleaseNotes(), so building an entry from JSON can already
    // start the request for its notes.
    JSONToProperties(data, *this);
    for (const QString& name : BinaryNames()) {
        if (!data.contains(name))
            continue;
        const QJsonValue value = data.value(name);
        // Stricter than JSONToProperties: a null under a binary's name is an error here, not an
        // absent value. To leave a binary out, the key itself must be missing.
        if (!value.isObject())
            throw VudeException(QStringLiteral("The binary record \"") + name + QStringLiteral("\" is not an object"),
                                QStringLiteral("Vude.UpdateInformation.Constructor"));
        Binaries().insert(name, std::make_shared<BinaryInformation>(BinaryNeedsExecutableName(name), value.toObject()));
    }
}

// Delegating to the default constructor gives every field its initial value before CopyFrom runs
// the setters, which clear and read some of them.
UpdateInformation::UpdateInformation(const Information& other) : UpdateInformation()
{
    CopyFrom(other);
}

UpdateInformation::~UpdateInformation()
{
    // No answer may reach an entry that is going away.
    for (HTTPSocketAsync* socket : {ImageSocket, ReleaseNotesSocket}) {
        if (socket) {
            // Both sockets are children of the entry and are deleted only by the base destructor,
            // after the entry's own fields are gone. A handler called in between would write to
            // destroyed fields.
            socket->Disconnect();
            socket->disconnect(this);
        }
    }
}

InformationPtr UpdateInformation::NewCopy() const
{
    return std::make_shared<UpdateInformation>(static_cast<const Information&>(*this));
}

const QList<PropertyInfo>& UpdateInformation::Properties() const
{
    static const QList<PropertyInfo> table = [] {
        const auto self = [](const Information& r) -> const UpdateInformation& {
            return static_cast<const UpdateInformation&>(r);
        };
        const auto mut = [](Information& r) -> UpdateInformation& { return static_cast<UpdateInformation&>(r); };
        // The helpers below turn a member pointer into a row with getter and setter, so a new text
        // or flag needs just one line in the table.
        const auto text = [=](const char* name, QString UpdateInformation::*field, bool isPublic = true) {
            return PropertyInfo{QString::fromLatin1(name), QStringLiteral("String"), isPublic, false, true, true, false,
                                [=](const Information& r) { return QVariant(self(r).*field); },
                                [=](Information& r, const QVariant& v) { mut(r).*field = v.toString(); }};
        };
        const auto flag = [=](const char* name, bool UpdateInformation::*field) {
            return PropertyInfo{QString::fromLatin1(name), QStringLiteral("Boolean"), true, false, true, true, false,
                                [=](const Information& r) { return QVariant(self(r).*field); },
                                [=](Information& r, const QVariant& v) { mut(r).*field = v.toBool(); }};
        };
        // Without a setter the row is passed over by copying and JSON reading, and SetByName
        // refuses it.
        const auto readOnly = [](const char* name, const char* type, std::function<QVariant(const Information&)> get) {
            return PropertyInfo{QString::fromLatin1(name), QString::fromLatin1(type), true, true, true, false, false,
                                std::move(get), {}};
        };
        // Wrapped as the base pointer because CloneValue compares for exactly that type; a
        // BinaryInformationPtr would slip through it and be shared between the copies.
        const auto binary = [](BinaryInformationPtr b) { return b ? QVariant::fromValue(InformationPtr(b)) : QVariant(); };
        const auto socket = [=](const char* name, HTTPSocketAsync* UpdateInformation::*field) {
            return PropertyInfo{QString::fromLatin1(name), QStringLiteral("Vude.HTTPSocketAsync"), false, false, true,
                                true, false,
                                [=](const Information& r) {
                                    // Stored as a plain QObject pointer so that CloneValue
                                    // recognises it as something it must not duplicate. The setter
                                    // does nothing, so a socket that the copy made for itself in
                                    // the first pass stays in place.
                                    QObject* s = self(r).*field;
                                    return s ? QVariant::fromValue(s) : QVariant();
                                },
                                [](Information&, const QVariant&) {}};
        };

        QList<PropertyInfo> rows = BaseProperties();
        rows << text("AppName", &UpdateInformation::AppName);
        rows << readOnly("DisplayReleaseNotes", "String",
                         [=](const Information& r) { return QVariant(self(r).DisplayReleaseNotes()); });
        // Reading this row can start a download, because Image() asks for the picture when there
        // is none yet.
        rows << readOnly("Image", "Picture", [=](const Information& r) {
            return QVariant(const_cast<UpdateInformation&>(self(r)).Image());
        });
        rows << PropertyInfo{QStringLiteral("ImageScale"), QStringLiteral("Int64"), true, false, true, true, false,
                             [=](const Information& r) { return QVariant(self(r).ImageScale); },
                             [=](Information& r, const QVariant& v) { mut(r).ImageScale = v.toLongLong(); }};
        rows << socket("ImageSocket", &UpdateInformation::ImageSocket);
        rows << text("ImageURL", &UpdateInformation::ImageURL);
        rows << PropertyInfo{QStringLiteral("mBinaries"), QStringLiteral("Dictionary"), false, false, true, true, false,
                             [=](const Information& r) {
                                 QVariantMap map;
                                 for (auto it = self(r).mBinaries.constBegin(); it != self(r).mBinaries.constEnd(); ++it)
                                     map.insert(it.key(), binary(it.value()));
                                 return QVariant(map);
                             },
                             [=](Information& r, const QVariant& v) {
                                 // Replaces the whole set, so names absent from the map are gone
                                 // afterwards. A value that is no binary record is stored as a
                                 // null pointer, which the lookups treat like a missing one.
                                 UpdateInformation& entry = mut(r);
                                 entry.mBinaries.clear();
                                 const QVariantMap map = v.toMap();
                                 for (auto it = map.constBegin(); it != map.constEnd(); ++it)
                                     entry.mBinaries.insert(it.key(), std::dynamic_pointer_cast<BinaryInformation>(
                                                                          it.value().value<InformationPtr>()));
                                 entry.mBinariesMade = true;
                             }};
        // A null picture is handed out as an invalid value, and value<QImage>() turns that back
        // into a null picture in the copy.
        rows << PropertyInfo{QStringLiteral("mImage"), QStringLiteral("Picture"), false, false, true, true, false,
                             [=](const Information& r) { return self(r).mImage.isNull() ? QVariant() : QVariant(self(r).mImage); },
                             [=](Information& r, const QVariant& v) { mut(r).mImage = v.value<QImage>(); }};
        rows << text("MinimumRequiredVersion", &UpdateInformation::MinimumRequiredVersion);
        rows << text("mReleaseNotes", &UpdateInformation::mReleaseNotes, false);
        rows << text("mReleaseNotesFromURL", &UpdateInformation::mReleaseNotesFromURL, false);
        rows << readOnly("PlatformBinary32bit", "Vude.BinaryInformation",
                         [=](const Information& r) { return binary(self(r).PlatformBinary32bit()); });
        rows << readOnly("PlatformBinary64bit", "Vude.BinaryInformation",
                         [=](const Information& r) { return binary(self(r).PlatformBinary64bit()); });
        rows << readOnly("PlatformBinaryAny", "Vude.BinaryInformation",
                         [=](const Information& r) { return binary(self(r).PlatformBinaryAny()); });
        rows << readOnly("PlatformBinarySameBitness", "Vude.BinaryInformation",
                         [=](const Information& r) { return binary(self(r).PlatformBinarySameBitness()); });
        // Marked as shared and without a value, so copying and JSON output both skip it.
        rows << PropertyInfo{QStringLiteral("PropInfoDictionary"), QStringLiteral("Dictionary"), false, true, true, false,
                             true, [](const Information&) { return QVariant(); }, {}};
        // Computed and yet settable: the setter derives the stored texts, and CopyFrom therefore
        // handles this row in its first pass.
        rows << PropertyInfo{QStringLiteral("ReleaseNotes"), QStringLiteral("String"), true, true, true, true, false,
                             [=](const Information& r) { return QVariant(self(r).ReleaseNotes()); },
                             [=](Information& r, const QVariant& v) { mut(r).SetReleaseNotes(v.toString()); }};
        rows << readOnly("ReleaseNotesFromURL", "String",
                         [=](const Information& r) { return QVariant(self(r).ReleaseNotesFromURL()); });
        rows << socket("ReleaseNotesSocket", &UpdateInformation::ReleaseNotesSocket);
        rows << flag("RequiresPayment", &UpdateInformation::RequiresPayment);
        rows << readOnly("StageCode", "Int64", [=](const Information& r) { return QVariant(self(r).StageCode()); });
        rows << readOnly("ToJSON", "JSONItem", [=](const Information& r) { return QVariant(self(r).ToJSON()); });
        rows << flag("UseTransparency", &UpdateInformation::UseTransparency);
        rows << text("Version", &UpdateInformation::Version);
        rows << readOnly("VersionAsDouble", "Double", [=](const Information& r) { return QVariant(self(r).VersionAsDouble()); });
        return rows;
    }();
    return table;
}

QJsonObject UpdateInformation::ConvertToJSON() const
{
    // The base call covers the scalar rows; the token and the binaries are added on top.
    QJsonObject json = Information::ConvertToJSON();
    // Eight random bytes become twelve base64 characters, fresh for each call, so two conversions
    // of one entry differ. No property bears the key's name, so reading the JSON back ignores it.
    unsigned char token[8];
    if (RAND_bytes(token, sizeof token) != 1)
        throw VudeException(QStringLiteral("No random bytes for the security token"),
                            QStringLiteral("Vude.UpdateInformation.ConvertToJSON"));
    json.insert(QStringLiteral("Security Token"),
                QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(token), sizeof token).toBase64()));
    for (const QString& name : BinaryNames()) {
        // value() gives a null pointer for a name that is not stored, and no key is written for
        // it.
        if (const BinaryInformationPtr b = mBinaries.value(name))
            json.insert(name, b->ToJSON());
    }
    return json;
}

// These names serve both as JSON keys and as keys of mBinaries. A new one must begin with "Mac",
// "Windows" or "Linux", because IsInvalid and BinaryNeedsExecutableName go by the beginning.
QStringList UpdateInformation::BinaryNames()
{
    return {QStringLiteral("MacBinary"),          QStringLiteral("WindowsBinary"),
            QStringLiteral("LinuxBinary"),        QStringLiteral("WindowsBinary64bit"),
            QStringLiteral("WindowsARMBinary64bit"), QStringLiteral("LinuxBinary64bit")};
}

bool UpdateInformation::BinaryNeedsExecutableName(const QString& name)
{
    return !name.startsWith(QLatin1String("Mac"), Qt::CaseInsensitive);
}

QMap<QString, BinaryInformationPtr>& UpdateInformation::Binaries()
{
    // The flag is set even if the caller only reads; the const methods use mBinaries directly and
    // leave it alone.
    mBinariesMade = true;
    return mBinaries;
}

BinaryInformationPtr UpdateInformation::FetchBinary(const QString& name)
{
    // The reference points into the map, so the new record is stored at once and a second call
    // returns the same one. Until its hash and URL are filled in, it makes the whole entry
    // invalid.
    BinaryInformationPtr& b = Binaries()[name];
    if (!b)
        b = std::make_shared<BinaryInformation>(BinaryNeedsExecutableName(name));
    return b;
}

void UpdateInformation::RemoveBinary(const QString& name)
{
    mBinaries.remove(name);
}

BinaryInformationPtr UpdateInformation::PlatformBinary32bit() const
{
    // Both bitness accessors read the same key, so they return the same record or are both null.
    return mBinaries.value(QString::fromLatin1(kThisPlatformBinary));
}

BinaryInformationPtr UpdateInformation::PlatformBinary64bit() const
{
    return mBinaries.value(QString::fromLatin1(kThisPlatformBinary));
}

BinaryInformationPtr UpdateInformation::PlatformBinaryAny() const
{
    const BinaryInformationPtr b32 = PlatformBinary32bit();
    const BinaryInformationPtr b64 = PlatformBinary64bit();
    // The 64-bit record is preferred; null comes back when there is neither.
    if (b32 && !b64)
        return b32;
    return b64;
}

BinaryInformationPtr UpdateInformation::PlatformBinarySameBitness() const
{
    return PlatformBinary64bit();
}

qint64 UpdateInformation::StageCode() const
{
    // The first such letter decides: "1.2b4" gives 2, and "1.2" or "1.3.4 (232)" gives 3. These
    // are the stage numbers that VersionStringFor takes.
    static const QRegularExpression stage(QStringLiteral("[dab]"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = stage.match(Version);
    if (!m.hasMatch())
        return 3;
    const QChar letter = m.captured(0).at(0).toLower();
    return letter == u'd' ? 0 : letter == u'a' ? 1 : 2;
}

double UpdateInformation::VersionAsDouble() const
{
    // An empty version gives 0 and a malformed one throws, so check IsValid() first where the text
    // comes from outside.
    return VersionToDouble(Version);
}

bool UpdateInformation::IsInvalid(QString& reason)
{
    static const QRegularExpression form(QStringLiteral(R"((?mi-Us)\A\d+(\.\d+){0,2}(?:[dab]\d+|\x20\(\d+\))?\z)"));
    if (!form.match(Version).hasMatch()) {
        reason = VudeLocale::kVersionMustBeInFormReason(QString()) +
                 QStringLiteral(": 1, 1.2, 1.2.3, 1.2d4, 1.2a4, 1.2b4, 1.2.4b4, 1.3.4 (232), etc.");
        return true;
    }
    if (AppName.trimmed().isEmpty()) {
        reason = VudeLocale::kMissingAppNameReason(QString());
        return true;
    }
    for (const QString& name : BinaryNames()) {
        QString label;
        // The label goes into the message for the user. A name with another beginning throws even
        // when the entry holds no such binary, because this runs before the lookup.
        const QString prefix = name.left(3).toLower();
        if (prefix == u"mac")
            label = QStringLiteral("Mac");
        else if (prefix == u"win")
            label = QStringLiteral("Windows");
        else if (prefix == u"lin")
            label = QStringLiteral("Linux");
        else
            throw VudeException(QStringLiteral("Unknown platform"), QStringLiteral("Vude.UpdateInformation.IsInvalid"));
        const BinaryInformationPtr b = mBinaries.value(name);
        // A missing binary is no error, so an entry without downloads can be valid. IsValid() has
        // to run before InvalidReason(), as it stores the reason read below.
        if (b && !b->IsValid()) {
            reason = label + u' ' + VudeLocale::kBinaryInfoInvalidReason(QString()) + QStringLiteral(": ") +
                     b->InvalidReason();
            return true;
        }
    }
    return false;
}

// Names are compared exactly, including case. The getter does its usual work, so asking for
// "Image" may start a download and "VersionAsDouble" may throw.
QVariant UpdateInformation::GetByName(const QString& name) const
{
    for (const PropertyInfo& p : Properties()) {
        if (p.Name == name)
            return p.Get(*this);
    }
    throw KeyNotFoundException(QStringLiteral("No field named ") + name, -1);
}

void UpdateInformation::SetByName(const QString& name, const QVariant& value)
{
    for (const PropertyInfo& p : Properties()) {
        if (p.Name != name)
            continue;
        // Computed rows without a setter are refused. The socket rows do have one, which ignores
        // the value, so setting them succeeds without effect.
        if (!p.Set)
            throw KeyNotFoundException(QStringLiteral("The field cannot be set: ") + name, -1);
        if (p.Type == u"Boolean" && value.typeId() == QMetaType::QString &&
            value.toString().compare(QStringLiteral("yes"), Qt::CaseInsensitive) == 0)
            p.Set(*this, true);
        else
            p.Set(*this, value);
        return;
    }
    throw KeyNotFoundException(QStringLiteral("No field named ") + name, -1);
}

// ---------------------------------------------------------------- notes and picture

namespace {

bool isSecureAddress(const QString& address)
{
    return address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// The body's bytes read in the named character set (iconv's names), or as
// UTF-8 when the set is unknown.
QString decodeCharset(const QByteArray& bytes, const QString& charset)
{
    if (!charset.isEmpty()) {
        iconv_t cd = iconv_open("UTF-8", charset.toLatin1().constData());
        if (cd != iconv_t(-1)) {
            // Four output bytes per input byte leave room for growth: a body of 100 bytes gets
            // 416. Should it run out, iconv returns -1 and the body is read as UTF-8 below.
            QByteArray out(bytes.size() * 4 + 16, Qt::Uninitialized);
            char* in = const_cast<char*>(bytes.constData());
            // iconv advances both pointers and counts both lengths down as it goes, so it works on
            // copies of them.
            size_t inLeft = size_t(bytes.size());
            char* outPtr = out.data();
            size_t outLeft = size_t(out.size());
            const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
            iconv_close(cd);
            // Only a complete conversion counts; a byte sequence that is invalid in the named set
            // drops the partial result.
            if (rc != size_t(-1) && inLeft == 0) {
                // outLeft is the room not used, so the difference is the length written.
                out.truncate(out.size() - qsizetype(outLeft));
                return QString::fromUtf8(out);
            }
        }
    }
    return QString::fromUtf8(bytes);
}

} // namespace

void UpdateInformation::SetReleaseNotes(const QString& value)
{
    mReleaseNotes = value;
    // Cleared before a new request starts, or DisplayReleaseNotes() would go on showing the text
    // fetched for the previous notes.
    mReleaseNotesFromURL.clear();
    // Static, so the text is looked up on the first call and kept for the rest of the run.
    static const QString noInfoHTML = QStringLiteral("<b>") + VudeLocale::kNoUpdateInfoMessage(QString()) + QStringLiteral("</b>");
    static const QRegularExpression splitter(
        QStringLiteral(R"((?mi-Us)\A\x20*(?|(?:(http[^\s]+)\x20*\R)|(?:<!--\s*(http[^\s]*)\s*-->))([\s\S]*))"));

    QString notes = value;
    // The address stands either alone on the first line or in an HTML comment at the start; group
    // 1 is the address, group 2 the rest. A first line with an address, followed by "New icons",
    // leaves "New icons" as the notes. An address with no line break after it does not match and
    // stays part of the notes.
    const QRegularExpressionMatch m = splitter.match(value);
    if (m.hasMatch()) {
        const QString address = m.captured(1).trimmed();
        notes = m.captured(2).trimmed();
        // Notes come over https only; any other address is not fetched.
        if (isSecureAddress(address)) {
            // The socket is made and connected once and then reused; connecting on each call would
            // run the handler several times per answer.
            if (!ReleaseNotesSocket) {
                ReleaseNotesSocket = new HTTPSocketAsync(this);
                connect(ReleaseNotesSocket, &HTTPSocketAsync::ContentReceived, this,
                        [this](HTTPSocketAsync*, const QString& url, int status, const QByteArray& content, const QByteArray&) {
                            ReleaseNotesSocket_ContentReceived(url, status, content);
                        });
            }
            ReleaseNotesSocket->Get(address, true);
        }
    }
    // Notes that consist of an address alone show this text until the fetched page replaces it.
    if (notes.trimmed().isEmpty())
        notes = noInfoHTML;
    mReleaseNotes = notes;
}

void UpdateInformation::ReleaseNotesSocket_ContentReceived(const QString&, int status, const QByteArray& content)
{
    // The notes given with the entry stay in use and no signal is sent.
    if (status == 404 || content.trimmed().isEmpty())
        return;
    static const QRegularExpression charsetFinder(QStringLiteral(R"(<meta charset *= *["']([^"']+))"),
                                                  QRegularExpression::CaseInsensitiveOption);
    // Latin-1 maps each byte to one character, so the ASCII tag can be found before the character
    // set is known.
    const QRegularExpressionMatch m = charsetFinder.match(QString::fromLatin1(content));
    const QString text = decodeCharset(content, m.hasMatch() ? m.captured(1).trimmed() : QString());
    if (text.trimmed().isEmpty())
        return;
    // Stored before the signal, so a receiver that calls DisplayReleaseNotes() gets the fetched
    // text.
    mReleaseNotesFromURL = text;
    emit ReleaseNotesReceived(this);
}

QString UpdateInformation::DisplayReleaseNotes() const
{
    // The fetched page takes precedence over the notes given with the entry.
    return mReleaseNotesFromURL.isEmpty() ? mReleaseNotes : mReleaseNotesFromURL;
}

// Returns the picture if it is there; otherwise it asks for it and normally returns a null
// picture, with ImageReceived telling when to call again. Each call before the answer repeats the
// request on the same socket.
QImage UpdateInformation::Image()
{
    if (!mImage.isNull())
        return mImage;
    const QString address = ImageURL.trimmed();
    // As with the notes, only https addresses are fetched; the others simply give no picture.
    if (address.isEmpty() || !isSecureAddress(address))
        return QImage();
    if (!ImageSocket) {
        ImageSocket = new HTTPSocketAsync(this);
        connect(ImageSocket, &HTTPSocketAsync::ContentReceived, this,
                [this](HTTPSocketAsync*, const QString& url, int status, const QByteArray& content, const QByteArray&) {
                    ImageSocket_ContentReceived(url, status, content);
                });
    }
    try {
        ImageSocket->Get(address, true);
    } catch (...) {
        // A request that cannot be started counts as no picture, so the caller needs no handling
        // of its own.
        mImage = QImage();
    }
    return mImage;
}

QSize UpdateInformation::ImageSize() const
{
    // QSize() is the invalid size, not 0 by 0; isValid() tells the caller that there is no picture
    // yet.
    if (mImage.isNull())
        return QSize();
    // The division drops the remainder: 101 pixels at scale 2 give 50. Testing for more than 1
    // also keeps a scale of 0 out of the division.
    if (ImageScale > 1)
        return QSize(int(mImage.width() / ImageScale), int(mImage.height() / ImageScale));
    return mImage.size();
}

void UpdateInformation::ImageSocket_ContentReceived(const QString&, int status, const QByteArray& content)
{
    if (status == 404 || content.isEmpty())
        return;
    QImage picture = QImage::fromData(content);
    // Bytes that are no readable picture leave mImage as it was, and no signal follows.
    if (picture.isNull())
        return;
    // At scale 2 a picture 200 pixels wide is drawn 100 units wide, in line with ImageSize().
    if (ImageScale > 1)
        picture.setDevicePixelRatio(double(ImageScale));
    // Stored before the signal, so a receiver calling Image() gets the picture and does not start
    // another request.
    mImage = picture;
    emit ImageReceived(this);
}

} // namespace Vude
