// The device number: a decimal mantissa followed by one exponent digit, in
// millionths of a hertz (value = mantissa x 10^exponent / 1,000,000). Worked
// in 64-bit integers once the range is checked, so no rounding of a
// floating-point quotient ever decides a digit.
#include "device/slots/VorelSlotSide.h"

#include "core/ExtensionModule.h"

#include <cmath>
#include <limits>

namespace {

constexpr qint64 Micro = 1000000;
constexpr qint64 Pow10[] = {1,
                            10,
                            100,
                            1000,
                            10000,
                            100000,
                            1000000,
                            10000000,
                            100000000,
                            1000000000,
                            10000000000,
                            100000000000,
                            1000000000000,
                            10000000000000,
                            100000000000000,
                            1000000000000000,
                            10000000000000000,
                            100000000000000000,
                            1000000000000000000};

QString plainDecimal(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    QString text = QString::number(value, 'f', 6);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

[[noreturn]] void exponentTooLarge(qint64 k)
{
    throw InvalidArgumentException(QStringLiteral("Exponent > 9: %1").arg(k), -13);
}

// Rounds |value| / 10^digits to the nearest whole number, halves away from
// zero, keeping the sign.
qint64 roundedShift(qint64 value, int digits)
{
    const qint64 divisor = Pow10[digits];
    const bool negative = value < 0;
    const qint64 magnitude = negative ? -value : value;
    qint64 quotient = magnitude / divisor;
    if (2 * (magnitude % divisor) >= divisor)
        ++quotient;
    return negative ? -quotient : quotient;
}

// The exponent digit: the last character read as a number ("" or a letter
// count as 0); the mantissa: everything before it.
int exponentOf(const QString& text)
{
    if (text.isEmpty())
        return 0;
    const QChar last = text.back();
    return last.isDigit() ? last.digitValue() : 0;
}

// The mantissa as a whole number when it is one (optional sign, digits).
bool integerMantissa(const QString& text, qint64& out)
{
    bool ok = false;
    out = text.left(text.size() - 1).trimmed().toLongLong(&ok);
    return ok;
}

double floatMantissa(const QString& text)
{
    bool ok = false;
    const double value = text.left(text.size() - 1).trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

} // namespace

QString VorelSlotSide::FrequencyToVorelNumber(double hz)
{
    if (hz == 0)
        return QStringLiteral("06");
    if (std::isnan(hz) || hz > 4294967295.0)
        throw InvalidArgumentException(
            QStringLiteral("Input value exceeds range (0\u20134294967295): ") + plainDecimal(hz), -12);

    const double product = std::round(hz * 1e6); // halves away from zero
    // Large negative values: the mantissa keeps at most seven digits after
    // its sign, so anything at or beyond 10^16 millionths needs an exponent
    // above 9 whatever the digits. Say how far, without an integer overflow.
    if (product <= -1e16) {
        const double digits = std::isinf(product) ? 400 : std::floor(std::log10(-product)) + 1;
        exponentTooLarge(qint64(digits) - 7);
    }
    if (product == 0)
        return QStringLiteral("06"); // too small for the format: zero

    QString s = QString::number(qint64(product));
    qint64 k = 0;
    while (s.endsWith(QLatin1Char('0')) && s.size() >= 2 && k < 9) {
        s.chop(1);
        ++k;
    }
    const qint64 length = s.size() + 1;
    if (length > 9) {
        const int shift = int(length - 9);
        s = QString::number(roundedShift(s.toLongLong(), shift));
        k += shift;
        if (k > 9)
            exponentTooLarge(k);
    }
    while (s.endsWith(QLatin1Char('0')) && k < 9) {
        s.chop(1);
        ++k;
    }
    // A rounding carry that lengthened a mantissa already at exponent 9
    // (-9,999,999,999.9999 Hz becomes "-10000000" and 9): the value needs
    // exponent 10, and the text would pass the format's 9 characters.
    if (s.size() + 1 > 9)
        exponentTooLarge(k + 1);
    return s + QString::number(k);
}

double VorelSlotSide::vorelFrequencyToDouble(const QString& text)
{
    const int e = exponentOf(text);
    qint64 m = 0;
    if (integerMantissa(text, m) && m > -Pow10[18 - e] && m < Pow10[18 - e]) {
        const qint64 p = m * Pow10[e]; // exact
        if (p > -(qint64(1) << 53) && p < (qint64(1) << 53))
            return double(p) / double(Micro); // one rounding, of the exact quotient
        return double(static_cast<long double>(p) / Micro);
    }
    return floatMantissa(text) * std::pow(10.0, e) / double(Micro);
}

qint64 VorelSlotSide::vorelFrequencyToInteger(const QString& text)
{
    const int e = exponentOf(text);
    qint64 m = 0;
    if (!integerMantissa(text, m)) {
        const double p = std::trunc(floatMantissa(text) * std::pow(10.0, e));
        if (!(std::fabs(p) < 9.2e18))
            return p > 0 ? std::numeric_limits<qint64>::max() / Micro : std::numeric_limits<qint64>::min() / Micro;
        return qint64(p) / Micro;
    }
    // Whole hertz of m x 10^e millionths, truncated toward zero.
    if (e >= 6)
        return m > std::numeric_limits<qint64>::max() / Pow10[e - 6] ? std::numeric_limits<qint64>::max()
             : m < std::numeric_limits<qint64>::min() / Pow10[e - 6] ? std::numeric_limits<qint64>::min()
                                                                      : m * Pow10[e - 6];
    return m / Pow10[6 - e];
}

QString VorelSlotSide::ExponentFrequencyStrn(double hz)
{
    if (!std::isfinite(hz))
        return QStringLiteral("00");
    const double r = std::round(hz * 1e6) / 1e6;
    // Negative values have no form here (the pattern's mantissa would carry
    // the sign); refusing them before the integer conversion keeps every
    // value that reaches it within 0 .. 4.3e15 millionths.
    if (std::round(r) == 0 || r < 0 || r > 4294967280.0)
        return QStringLiteral("00");
    // At most eight mantissa digits and a decimal exponent.
    qint64 value = qint64(std::round(r * 1e6));
    int exponent = 0;
    while (value >= 100000000) {
        value = roundedShift(value, 1);
        ++exponent;
    }
    QString mantissa = QString::number(value);
    while (mantissa.size() > 1 && mantissa.endsWith(QLatin1Char('0')) && exponent < 9) {
        mantissa.chop(1);
        ++exponent;
    }
    if (exponent > 9)
        return QStringLiteral("00");
    return mantissa + QString::number(exponent);
}

QString VorelSlotSide::DeviceProgramName(const QString& name)
{
    QString ascii = ExtensionModule::InternationalTextToPlainASCII(name);
    for (qsizetype i = 0; i < ascii.size(); ++i) {
        const char16_t c = ascii.at(i).unicode();
        const bool printable = c >= 0x20 && c < 0x7F;
        if (!printable || c == u':' || c == u'=' || c == u',' || (i == 0 && c == u'?'))
            ascii[i] = QLatin1Char('_');
    }
    return ascii;
}
