// The manifest records: reading, validation, this build's record, stage and
// version numbers, JSON form, copies and access by name.
#include "updater/VudeInformation.h"
#include "updater/HTTPSocketAsync.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

using Vude::BinaryInformation;
using Vude::UpdateInformation;

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

TEST(UpdateEntry, ReadsDefaultsAndOnlyThisBuildsRecordServesIt)
{
    UpdateInformation entry(json(R"({"AppName":"kivVorel","Version":"1.4","LinuxBinary64bit":{"URL":"u","Hash":"h"}})"));
    EXPECT_EQ(entry.ImageScale, 1);
    EXPECT_TRUE(entry.UseTransparency);
    EXPECT_FALSE(entry.RequiresPayment);
    EXPECT_TRUE(entry.ImageURL.isEmpty());
    EXPECT_EQ(entry.Binaries().size(), 1);
    ASSERT_TRUE(entry.PlatformBinarySameBitness());
    EXPECT_EQ(entry.PlatformBinarySameBitness(), entry.Binaries().value("LinuxBinary64bit"));
    EXPECT_EQ(entry.PlatformBinaryAny(), entry.PlatformBinary32bit());

    // The other platforms' records are read but never chosen; an empty
    // object still makes a record.
    UpdateInformation other(json(R"({"Version":"1.4","MacBinary":{"URL":"u","Hash":"h"},"WindowsBinary64bit":{}})"));
    EXPECT_EQ(other.Binaries().size(), 2);
    EXPECT_FALSE(other.PlatformBinarySameBitness() || other.PlatformBinaryAny() || other.PlatformBinary32bit() ||
                 other.PlatformBinary64bit());
    EXPECT_TRUE(UpdateInformation(json(R"({"LinuxBinary64bit":{}})")).PlatformBinarySameBitness());

    // A binary that is not an object, and a value of the wrong kind, are errors.
    EXPECT_THROW(UpdateInformation(json(R"({"LinuxBinary64bit":"x"})")), Vude::VudeException);
    EXPECT_THROW(UpdateInformation(json(R"({"Version":14})")), Vude::VudeException);
    EXPECT_THROW(UpdateInformation(json(R"({"RequiresPayment":"yes"})")), Vude::VudeException);
}

TEST(UpdateEntry, ValidationRulesInOrder)
{
    const struct {
        const char* json;
        bool valid;
        const char* reason;
    } cases[] = {
        {R"({"AppName":"A","Version":"1"})", true, ""},
        {R"({"AppName":"A","Version":"1.2.3"})", true, ""},
        {R"({"AppName":"A","Version":"1.2B4"})", true, ""},
        {R"j({"AppName":"A","Version":"1.3.4 (232)"})j", true, ""},
        {R"({"AppName":"A","Version":"1.2.3.4"})", false, "Version must be in one of these forms: 1, 1.2, 1.2.3, 1.2d4, 1.2a4, 1.2b4, 1.2.4b4, 1.3.4 (232), etc."},
        {R"({"AppName":"A","Version":"1.2b"})", false, "Version must be in one of these forms"},
        {R"({"AppName":"A","Version":"1.2 b4"})", false, "Version must be in one of these forms"},
        {R"({"AppName":"A","Version":"V1.2"})", false, "Version must be in one of these forms"},
        {R"({"AppName":" ","Version":""})", false, "Version must be in one of these forms"},
        {R"({"AppName":" ","Version":"1.2"})", false, "Missing app name"},
        {R"({"AppName":"A","Version":"1.2","MacBinary":{"URL":" ","Hash":" "}})", false, "Mac Binary information is not valid: Missing Hash"},
        {R"({"AppName":"A","Version":"1.2","MacBinary":{"URL":"u","Hash":"h"}})", true, ""},
        {R"({"AppName":"A","Version":"1.2","WindowsBinary":{"URL":"u","Hash":"h"}})", false, "Windows Binary information is not valid: Missing Executable Name"},
        {R"({"AppName":"A","Version":"1.2","LinuxBinary64bit":{"URL":"u","Hash":"h","ExecutableName":"  "}})", false, "Linux Binary information is not valid: Missing Executable Name"},
        {R"({"AppName":"A","Version":"1.2","LinuxBinary64bit":{"Hash":"h","ExecutableName":"k"}})", false, "Linux Binary information is not valid: Missing URL"},
    };
    for (const auto& c : cases) {
        UpdateInformation entry(json(c.json));
        EXPECT_EQ(entry.InvalidReason(), "");
        EXPECT_EQ(entry.IsValid(), c.valid) << c.json;
        if (c.valid)
            EXPECT_EQ(entry.InvalidReason(), "") << c.json;
        else
            EXPECT_TRUE(entry.InvalidReason().startsWith(c.reason)) << c.json << " -> " << qPrintable(entry.InvalidReason());
    }
}

TEST(UpdateEntry, StageVersionFileNameAndJson)
{
    UpdateInformation entry;
    const struct {
        const char* version;
        qint64 stage;
    } stages[] = {{"1.3.1 (255)", 3}, {"2.0b1", 2}, {"2.0A3", 1}, {"2.0d7", 0}};
    for (const auto& s : stages) {
        entry.Version = s.version;
        EXPECT_EQ(entry.StageCode(), s.stage) << s.version;
    }
    entry.Version = "";
    EXPECT_EQ(entry.VersionAsDouble(), 0);
    entry.Version = "abc";
    EXPECT_THROW(entry.VersionAsDouble(), Vude::VudeException);

    BinaryInformation binary;
    binary.URL = "https://x/dl/My%20App.zip";
    EXPECT_EQ(binary.FileName(), "My App.zip");
    binary.URL = "https://x/dl/";
    EXPECT_EQ(binary.FileName(), "");

    UpdateInformation read(json(R"({"AppName":"A","Version":"1.4","ReleaseNotes":"Notes","Ignored":1,
        "MacBinary":{"URL":"u","Hash":"h"},"LinuxBinary64bit":{"URL":"l","Hash":"H","ExecutableName":"k"}})"));
    const QJsonObject first = read.ToJSON();
    QStringList keys = first.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"AppName", "ImageScale", "ImageURL", "LinuxBinary64bit", "MacBinary",
                                 "MinimumRequiredVersion", "ReleaseNotes", "RequiresPayment", "Security Token",
                                 "UseTransparency", "Version"}));
    EXPECT_EQ(first["MacBinary"].toObject().keys(), (QStringList{"Hash", "URL"}));
    EXPECT_EQ(first["LinuxBinary64bit"].toObject()["ExecutableName"], "k");
    EXPECT_EQ(first["ImageScale"].toInt(), 1);
    EXPECT_EQ(first["Security Token"].toString().size(), 12);
    EXPECT_NE(first["Security Token"], read.ToJSON()["Security Token"]);

    // Written JSON read back gives the same plain values.
    UpdateInformation again(first);
    EXPECT_EQ(again.AppName, "A");
    EXPECT_EQ(again.ReleaseNotes(), "Notes");
    EXPECT_EQ(again.Binaries().size(), 2);
}

TEST(UpdateEntry, AccessByNameAndBinariesByName)
{
    UpdateInformation entry;
    entry.SetByName("RequiresPayment", QString("YeS"));
    EXPECT_TRUE(entry.RequiresPayment);
    entry.SetByName("AppName", QString("kiv"));
    EXPECT_EQ(entry.GetByName("AppName").toString(), "kiv");
    EXPECT_THROW(entry.GetByName("NoSuchField"), Vude::KeyNotFoundException);
    EXPECT_THROW(entry.SetByName("NoSuchField", 1), Vude::KeyNotFoundException);

    const Vude::BinaryInformationPtr linux = entry.FetchBinary("LinuxBinary");
    EXPECT_TRUE(linux->ExecutableNameRequired());
    EXPECT_EQ(entry.FetchBinary("LinuxBinary"), linux);
    EXPECT_FALSE(entry.FetchBinary("MacBinary")->ExecutableNameRequired());
    entry.RemoveBinary("WindowsBinary");
    EXPECT_EQ(entry.Binaries().size(), 2);
}

class RuleRecord : public BinaryInformation {
public:
    bool answer = false;
    QString reasonToSet;
    using BinaryInformation::BinaryInformation;

protected:
    bool IsInvalid(QString& reason) override
    {
        reason = reasonToSet;
        return answer;
    }
};

TEST(RecordBase, ValidityKeepsTheRulesReasonEitherWay)
{
    RuleRecord record;
    EXPECT_EQ(record.InvalidReason(), "");
    record.reasonToSet = "looked odd";
    EXPECT_TRUE(record.IsValid());
    EXPECT_EQ(record.InvalidReason(), "looked odd");
    record.answer = true;
    record.reasonToSet = "";
    EXPECT_FALSE(record.IsValid());
    EXPECT_EQ(record.InvalidReason(), "");
}

TEST(RecordBase, CopiesAreDeepAndRefuseWhatCannotBeCopied)
{
    UpdateInformation source(json(R"({"AppName":"A","Version":"1.4","LinuxBinary64bit":{"URL":"u","Hash":"h","ExecutableName":"k"}})"));
    const UpdateInformation copy(static_cast<const Vude::Information&>(source));
    EXPECT_EQ(copy.AppName, "A");
    ASSERT_TRUE(copy.PlatformBinarySameBitness());
    EXPECT_NE(copy.PlatformBinarySameBitness(), source.PlatformBinarySameBitness());
    copy.PlatformBinarySameBitness()->Hash = "changed";
    EXPECT_EQ(source.PlatformBinarySameBitness()->Hash, "h");
    // The private flag travels with the copy, never in the JSON form.
    const BinaryInformation binaryCopy(static_cast<const Vude::Information&>(*source.PlatformBinarySameBitness()));
    EXPECT_TRUE(binaryCopy.ExecutableNameRequired());
    EXPECT_FALSE(binaryCopy.ToJSON().contains("IsExecutableNameRequired"));

    try {
        BinaryInformation wrong(static_cast<const Vude::Information&>(source));
        ADD_FAILURE() << "copied from another class";
    } catch (const Vude::VudeException& e) {
        EXPECT_EQ(e.message(), "Must clone from like types");
        EXPECT_EQ(e.Stack(), QStringList{"Vude.Information.Constructor"});
    }

    // A record holding a socket cannot be copied.
    source.ImageURL = "https://127.0.0.1:1/picture.png";
    (void)source.Image();
    try {
        UpdateInformation failed(static_cast<const Vude::Information&>(source));
        ADD_FAILURE() << "copied a socket";
    } catch (const Vude::VudeException& e) {
        EXPECT_EQ(e.message(), "Can't clone property (ImageSocket)");
    }
}

TEST(RecordBase, JsonFillingSkipsNestedValuesAndUnknownKeys)
{
    BinaryInformation record(true);
    Vude::JSONToProperties(json(R"({"Hash":{"nested":1},"URL":"u","Unknown":"x","ExecutableName":null})"), record);
    EXPECT_EQ(record.Hash, "");
    EXPECT_EQ(record.URL, "u");
    EXPECT_EQ(record.ExecutableName, "");
}

} // namespace
