// The device number format, program names for the device, the slot check
// and the slot table's queries: no device involved.
#include "device/link/VorelException.h"
#include "device/slots/VorelSlotSide.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// asDouble and asInteger hold what decoding text gives back, which is not always hz: the format
// rounds, so 1234.56789 comes back as 1234.5679.
struct FormatCase {
    double hz;
    const char* text;
    double asDouble;
    qint64 asInteger;
};

// The last digit is a power of ten counted from one millionth; the characters before it are the
// mantissa. So "7834" is 783 x 10^4 millionths, or 7.83, and "06" is zero. The whole text takes at
// most nine characters, sign included, which leaves eight mantissa digits for a positive value and
// seven for a negative one. Because the power is a single digit, larger values keep their zeros:
// 10000 is "109", not a 1 with a power of 10. Rounding may pass the input limit: 4294967295
// becomes "429496738", read back as 4294967300.
const FormatCase formatCases[] = {
    {0, "06", 0, 0},
    {7.83, "7834", 7.83, 7},
    {432.1, "43215", 432.1, 432},
    {10000, "109", 10000, 10000},
    {20000, "209", 20000, 20000},
    {2000000, "20009", 2000000, 2000000},
    {1234.56789, "123456792", 1234.5679, 1234},
    {4294967295.0, "429496738", 4294967300.0, 4294967300},
    {-1234, "-12346", -1234, -1234},
    {-5, "-56", -5, -5},
    {999.999995, "19", 1000, 1000},
    {0.000001, "10", 0.000001, 0},
    {1000000.5, "100000055", 1000000.5, 1000000},
    {-9999999000.0, "-99999999", -9999999000.0, -9999999000},
    {-9999999499.0, "-99999999", -9999999000.0, -9999999000},
};

TEST(SlotNumberFormat, WorkedExamplesEncodeAndDecode)
{
    for (const FormatCase& c : formatCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(VorelSlotSide::FrequencyToVorelNumber(c.hz), QLatin1String(c.text));
        EXPECT_DOUBLE_EQ(VorelSlotSide::vorelFrequencyToDouble(QLatin1String(c.text)), c.asDouble);
        // The integer decoder drops the fraction instead of rounding: "100000055" is 1000000.5 and
        // gives 1000000, and "10" is one millionth and gives 0.
        EXPECT_EQ(VorelSlotSide::vorelFrequencyToInteger(QLatin1String(c.text)), c.asInteger);
    }
    // The loop above compares with a tolerance of a few units in the last place; this one demands
    // the very same double.
    EXPECT_EQ(VorelSlotSide::vorelFrequencyToDouble(QStringLiteral("7834")), 7.83); // exactly the nearest double
}

TEST(SlotNumberFormat, ValuesTooSmallForTheFormatEncodeAsZero)
{
    // The smallest step is one millionth, so 4e-7 rounds down to nothing. The sign goes too: a
    // negative zero must not come out with a minus.
    for (double hz : {1e-7, -1e-7, 4e-7, -0.0, 1e-300})
        EXPECT_EQ(VorelSlotSide::FrequencyToVorelNumber(hz), QLatin1String("06")) << hz;
}

TEST(SlotNumberFormat, OutOfRangeValuesRaiseTheFormatsErrors)
{
    // Positive values are limited by the input range (-12), negative ones by the single power
    // digit (-13). -2e10 needs seven mantissa digits at most and so a power of 10, which one digit
    // cannot hold. NaN and positive infinity fall under the range error, negative infinity under
    // the exponent error.
    const struct {
        double hz;
        qint64 number;
        const char* message;
    } cases[] = {
        {4294967296.0, -12, "Input value exceeds range (0\u20134294967295): 4294967296"},
        {std::numeric_limits<double>::quiet_NaN(), -12, "Input value exceeds range (0\u20134294967295): NaN"},
        {std::numeric_limits<double>::infinity(), -12, "Input value exceeds range (0\u20134294967295): Infinity"},
        {-2e10, -13, "Exponent > 9: 10"},
        // Rounded up to -10,000,000 x 10^9 millionths: one digit too many.
        {-9999999999.9999, -13, "Exponent > 9: 10"},
        {-9999999995.0, -13, "Exponent > 9: 10"},
        {-1e300, -13, "Exponent > 9: "},
        {-std::numeric_limits<double>::infinity(), -13, "Exponent > 9: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        try {
            VorelSlotSide::FrequencyToVorelNumber(c.hz);
            ADD_FAILURE() << "no exception";
        } catch (const InvalidArgumentException& e) {
            EXPECT_EQ(e.errorNumber(), c.number);
            // Only the beginning is compared, so the rows for -1e300 and negative infinity can
            // leave the exponent's text open.
            EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.message))) << e.message().toStdString();
        }
    }
}

TEST(SlotNumberFormat, RoundTripsKeepEightDigitsAndLibraryIndexes)
{
    // Frequencies with up to eight significant digits come back exactly.
    for (double hz : {0.000123, 1.5, 7.83, 33.333333, 528.0, 9999.9999, 123456.78, 1999999.9, 2000000.0}) {
        const QString text = VorelSlotSide::FrequencyToVorelNumber(hz);
        // Eight digits and the power digit make nine characters, the most a positive value may
        // take.
        EXPECT_LE(text.size(), 9) << hz;
        EXPECT_EQ(VorelSlotSide::vorelFrequencyToDouble(text), hz) << text.toStdString();
        // Encoding the decoded value must give the same text, so that a program read and written
        // again does not drift.
        EXPECT_EQ(VorelSlotSide::FrequencyToVorelNumber(VorelSlotSide::vorelFrequencyToDouble(text)), text);
    }
    // Library indexes travel negated and are read back without the sign.
    for (qint64 index = 1; index < 3000000; index = index * 3 + 1) {
        // The steps run 1, 4, 13, 40 up to 2391484. That is seven digits, which still fit beside
        // the sign and the power digit, so none is rounded.
        const QString text = VorelSlotSide::FrequencyToVorelNumber(-double(index));
        ASSERT_TRUE(text.startsWith(QLatin1Char('-')));
        EXPECT_EQ(VorelSlotSide::vorelFrequencyToInteger(text), -index);
        // Without its minus the same text must decode to the positive index.
        EXPECT_EQ(VorelSlotSide::vorelFrequencyToInteger(text.mid(1)), index);
    }
}

TEST(SlotNumberFormat, DecodersTakeOddTextQuietly)
{
    EXPECT_EQ(VorelSlotSide::vorelFrequencyToInteger(QString()), 0);
    EXPECT_EQ(VorelSlotSide::vorelFrequencyToDouble(QString()), 0.0);
    EXPECT_EQ(VorelSlotSide::vorelFrequencyToInteger(QStringLiteral("abc")), 0);
    // The mantissa 9999999999999999 times 10^3 exceeds 64 bits; the result stops at the largest
    // integer instead of wrapping.
    EXPECT_EQ(VorelSlotSide::vorelFrequencyToInteger(QStringLiteral("99999999999999999")), std::numeric_limits<qint64>::max());
    // The final 6 is taken as the power, 10^6 millionths or a factor of 1, and the rest, "12.5",
    // is read as a decimal number.
    EXPECT_EQ(VorelSlotSide::vorelFrequencyToDouble(QStringLiteral("12.56")), 12.5);
}

// This encoder agrees with the first on ordinary values but answers "00", which decodes to zero,
// where it refuses a value, and throws nothing. Its range is narrower too: 0.2, 4294967290 and all
// the negative values below are refused.
TEST(SlotNumberFormat, SecondEncoder)
{
    const struct {
        double hz;
        const char* text;
    } cases[] = {
        {7.83, "7834"},
        {1234.56789, "123456792"},
        {0.2, "00"},
        {4294967290.0, "00"},
        {-1234, "00"},
        {-std::numeric_limits<double>::infinity(), "00"},
        {std::numeric_limits<double>::quiet_NaN(), "00"},
        // Far below the 64-bit range once in millionths: refused before any
        // integer conversion.
        {-1e300, "00"},
        {-9.3e12, "00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VorelSlotSide::ExponentFrequencyStrn(c.hz), QLatin1String(c.text)) << c.hz;

    // Device replies decoded and encoded again, among them huge negative
    // values whose millionths do not fit 64 bits.
    const struct {
        // "-1.5e339" splits into -1.5e33 and the power 9, giving -1.5e36. "-98421002039" gives
        // about -9.84e12, or -9.84e18 millionths, just below the 64-bit minimum of about -9.22e18.
        const char* reply;
        const char* text;
    } replies[] = {
        {"7834", "7834"},
        {"-1.5e339", "00"},
        {"-98421002039", "00"},
    };
    for (const auto& c : replies) {
        const double hz = VorelSlotSide::vorelFrequencyToDouble(QLatin1String(c.reply));
        EXPECT_EQ(VorelSlotSide::ExponentFrequencyStrn(hz), QLatin1String(c.text)) << c.reply;
    }
}

TEST(SlotNames, DeviceNamesArePrintableAsciiWithoutDelimiters)
{
    // Colon, comma and equals sign each become an underscore, while CR and LF vanish, so
    // "x\r\n:w16=1," gives "x_w16_1_". A leading question mark is replaced because ":nNN=?" is the
    // query for a name; at the end, as in "Why?", it may stay. The literals are split after some
    // escapes because a following b or e would be read as another hex digit.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\xc3\x9c" "bung", "UEbung"},
        {"Stra\xc3\x9f" "e", "Strasse"},
        {"Caf\xc3\xa9 Cr\xc3\xa8me", "Cafe Creme"},
        {"Liver: Detox", "Liver_ Detox"},
        {"a,b=c", "a_b_c"},
        {"x\r\n:w16=1,", "x_w16_1_"},
        {"?", "_"},
        {"Why?", "Why?"},
        {"Dr. No", "Dr. No"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VorelSlotSide::DeviceProgramName(QString::fromUtf8(c.in)), QLatin1String(c.out)) << c.in;
}

// The slot table alone: a device object whose worker services are never used.
class TableOnly : public VorelSlotSide {
public:
    // Commands in the order they were queued; the other overrides do nothing or return a fixed
    // answer.
    QList<DeviceCommand> queued;

protected:
    QString WriteToSerialWithAck(const QString&, qint64, bool) override { return {}; }
    QString WriteToSerialAndCheckVorelOff(const QString&, const QString&, bool) override { return {}; }
    bool checkVorelOff(const QString&, const QString&) override { return false; }
    bool WaitForDeviceRetry(const QString&) override { return false; }
    void PostUpdate(const DeviceUpdate&) override {}
    void PostLog(const QString&, qint64) override {}
    void PostDebugLog(const QString&, const QString&) override {}
    void ReportAndClearBusy(const RuntimeException&, const QString&) override {}
    void ReportOnly(const RuntimeException&, const QString&) override {}
    bool WorkerBusy() const override { return false; }
    void SetWorkerBusy(bool) override {}
    bool StopRequested() const override { return false; }
    void WorkerSafeSleep(double) override {}
    void WorkerSleep(double) override {}
    void QueueCommand(const DeviceCommand& command) override { queued.append(command); }
    // Being on the main thread is what makes the public operations queue a command instead of
    // running it.
    bool OnMainThread() const override { return true; }
    bool SlotPortOpen() const override { return false; }
};

// Ascending, because EmptySlots is compared with its order as well.
QList<qint64> allSlots()
{
    QList<qint64> slotNumbers;
    for (qint64 s = 1; s <= 30; ++s)
        slotNumbers << s;
    return slotNumbers;
}

TEST(SlotTable, WithoutEntriesEverySlotIsFree)
{
    TableOnly table;
    // A table without entries still counts all 30 slots as free, although Programs is empty. After
    // ResetSlotTable there are 30 entries and the free list is the same.
    EXPECT_EQ(table.EmptySlots(), allSlots());
    EXPECT_TRUE(table.ActivePrograms().isEmpty());
    EXPECT_TRUE(table.Programs().isEmpty());
    table.ResetSlotTable();
    EXPECT_EQ(table.Programs().size(), 30);
    EXPECT_EQ(table.EmptySlots(), allSlots());
    EXPECT_TRUE(table.ActivePrograms().isEmpty());
    table.ForgetSlotTable();
    EXPECT_TRUE(table.Programs().isEmpty());
    EXPECT_FALSE(table.RetrievedPrograms());
}

TEST(SlotTable, SlotCheck)
{
    TableOnly table;
    const struct {
        // allowZero lets 0 through and nothing else: -1 still fails with it, and 31 fails either
        // way.
        qint64 slot;
        bool allowZero;
        qint64 number; // 0: passes
        const char* message;
    } cases[] = {
        {0, false, -2, "Programindex < minimum (0)"}, {0, true, 0, ""},
        {-1, true, -2, "Programindex < minimum (-1)"}, {31, true, -1, "Programindex > 30 (31)"},
        {31, false, -1, "Programindex > 30 (31)"},     {1, false, 0, ""},
        {30, false, 0, ""},                            {1, true, 0, ""},
        {30, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        try {
            table.checkProgram(c.slot, c.allowZero);
            // Reached only when no exception came, so a row that expects an error number fails
            // here.
            EXPECT_EQ(c.number, 0);
        } catch (const VorelException& e) {
            EXPECT_EQ(e.errorNumber(), c.number);
            EXPECT_EQ(e.message(), QLatin1String(c.message));
        }
    }
}

TEST(SlotTable, MainThreadOperationsOnlyQueueTheirCommands)
{
    TableOnly device;
    const auto program = VorelProgram::Create(QStringLiteral("A"), QString(), 4, nullptr, false, false, 1, 0, 7);
    device.AddPrograms({program}, QStringLiteral("AddWifi"), true);
    device.ClearPrograms({3, 1}, false);
    device.WriteProgram(program, 4);
    device.SortPrograms(false);
    device.ClearProgram(5);
    device.ClearProgramRuntimes();
    device.GetProgramDetails();
    // Asked twice on purpose: both requests must stay in the queue, not be merged into one.
    device.GetProgramDetails();
    QStringList names;
    for (const DeviceCommand& command : device.queued)
        names << DeviceCommandName(command);
    // ClearDisplay appears twice, for clearing slot 5 and for resetting the runtimes; the kind
    // alone does not tell them apart.
    EXPECT_EQ(names, (QStringList{"AddWifi", "DeletedFile", "WriteProgram", "Sort", "ClearDisplay", "ClearDisplay",
                                  "GetDeviceInfo", "GetDeviceInfo"}));
    namespace C = DeviceCommands;
    const auto* add = LayeredKindIf<C::AddWifi>(device.queued[0]);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->programs, QList<VorelProgramPtr>{program}); // the caller's records, not copies
    EXPECT_EQ(add->caption, QLatin1String("AddWifi"));
    EXPECT_TRUE(add->sort);
    const auto* del = LayeredKindIf<C::DeletedFile>(device.queued[1]);
    ASSERT_TRUE(del);
    // The slot numbers keep the caller's order, 3 before 1.
    EXPECT_EQ(del->slotNumbers, (QList<qint64>{3, 1}));
    EXPECT_FALSE(del->sort);
    const auto* write = LayeredKindIf<C::WriteProgram>(device.queued[2]);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->program, program);
    EXPECT_EQ(write->slot, 4);
    ASSERT_TRUE(LayeredKindIf<C::ClearDisplay>(device.queued[4]));
    EXPECT_EQ(LayeredKindIf<C::ClearDisplay>(device.queued[4])->slot, 5);
    ASSERT_TRUE(LayeredKindIf<C::ClearDisplay>(device.queued[5]));
    // No slot value marks the runtime reset, as against the 5 carried by the command before it.
    EXPECT_FALSE(LayeredKindIf<C::ClearDisplay>(device.queued[5])->slot.has_value());
}

} // namespace
