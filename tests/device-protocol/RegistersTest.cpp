// Register values: the replies as the device sends them and what they become.
#include "QtPrinters.h"
#include "platform/RuntimeException.h"
#include "device/protocol/VorelRegisters.h"

#include <gtest/gtest.h>

namespace R = VorelRegisters;

// The digits after "Vure" count hundredths, so 213 reads as 2.13 and 5 as 0.05; letter case, outer
// blanks and a missing final comma make no difference.
TEST(Registers, FirmwareVersionIsVureNumberInHundredths)
{
    struct Case {
        const char* reply;
        bool hasVure;
        const char* version; // of the number, when there is one
    } const cases[] = {
        {":r00=Vure213,", true, "2.13"},
        {":R00=VURE200,", true, "2.00"},
        {" :r00=Vure5, ", true, "0.05"},
        {":r00=Vure214", true, "2.14"},
        {":r00=Vure199,", true, "1.99"},
        {":r00=Vure0,", true, "0.00"},
        {":r00=213,", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        const R::FirmwareAnswer a = R::ParseFirmware(QString::fromLatin1(c.reply));
        EXPECT_EQ(a.hasVure, c.hasVure) << c.reply;
        if (c.version) {
            EXPECT_EQ(R::FormatVersion(a.number), QString::fromLatin1(c.version)) << c.reply;
        }
    }
    // Once "Vure" is found the rest must be a whole number: a stray letter or inner comma throws
    // instead of clearing hasVure.
    EXPECT_THROW(R::ParseFirmware(":r00=Vurex2,"), InvalidArgumentException);
    EXPECT_THROW(R::ParseFirmware(":r00=Vure2,1,"), InvalidArgumentException);
}

TEST(Registers, VersionNumbersCompareAsDecimals)
{
    EXPECT_GT(R::VersionNumber("2.14"), 2.13);
    EXPECT_FALSE(R::VersionNumber("2.13") > 2.13);
    // Unreadable text gives 0.0 rather than an exception, so it compares below every positive
    // version.
    EXPECT_EQ(R::VersionNumber(""), 0.0);
    EXPECT_EQ(R::VersionNumber("abc"), 0.0);
}

TEST(Registers, SerialAndHardwareTextsLoseTheirRegisterAndFirstComma)
{
    EXPECT_EQ(R::ParseSerialNumber(":r01= VS-000001 ,"), "VS-000001");
    EXPECT_EQ(R::ParseSerialNumber(":r01=AB,12,"), "AB12,"); // a second comma stays
    EXPECT_EQ(R::ParseSerialNumber(""), "");
    EXPECT_EQ(R::ParseHardwareText(":r03=120,"), "120");
    // Hardware digits are hundredths too: "120" becomes 1.20.
    EXPECT_EQ(R::FormatVersion(R::ToDecimal(R::ParseHardwareText(":r03=120,"))), "1.20");
    EXPECT_EQ(R::FormatVersion(0), "0.00");
}

TEST(Registers, BatteryFields)
{
    // The fourth value raises the count to 4 but leaves the three readings alone.
    const R::Battery three = R::ParseBattery("87,4012,-120,9");
    EXPECT_EQ(three.fields, 4);
    EXPECT_EQ(three.chargePercent, 87);
    EXPECT_EQ(three.milliVolts, 4012);
    EXPECT_EQ(three.milliAmperes, -120);

    // A lone value is the voltage, although voltage comes second in longer replies. Since currents
    // may be negative, only the field count tells a missing current from a real -1.
    const R::Battery one = R::ParseBattery("3980");
    EXPECT_EQ(one.fields, 1);
    EXPECT_EQ(one.milliVolts, 3980);
    EXPECT_EQ(one.chargePercent, -1);
    EXPECT_EQ(one.milliAmperes, -1);

    EXPECT_EQ(R::ParseBattery("87,4012").fields, 2);
    EXPECT_THROW(R::ParseBattery("87,volts,1"), InvalidArgumentException);
}

TEST(Registers, IntegersAreStrictDecimals)
{
    EXPECT_EQ(R::ToInteger(" 2 "), 2);
    EXPECT_EQ(R::ToInteger("-7"), -7);
    // Empty text throws here, unlike in VersionNumber.
    for (const char* bad : {"", "2a", "0x10", "1.5"})
        EXPECT_THROW(R::ToInteger(bad), InvalidArgumentException) << bad;
    EXPECT_EQ(R::ExecutionStateWrite(2), ":w09=2,");
    // A negative value goes into the command as it is, without clamping.
    EXPECT_EQ(R::BrightnessWrite(-1), ":w20=-1,");
    EXPECT_EQ(R::ModulationWrite("2091"), ":w26=2091,");
}
